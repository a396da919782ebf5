#include "git/change/branches.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>

#include <sys/stat.h>

#include "change_fixture.hpp"
#include "git/change/stash.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;
using test::trimmed;

// main with a.txt, and a branch "topic" whose a.txt differs.
void commit_main_and_topic(const TestRepo& repo) {
  repo.write("a.txt", "main\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("a.txt", "topic\n");
  repo.commit_all("topic");
  repo.git({"checkout", "-q", "main"});
}

// Pushes main and "remote-only" to a bare origin; "remote-only" then exists only as
// refs/remotes/origin/remote-only.
void add_origin_with_remote_only_branch(const TestRepo& repo, const test::BareRepo& origin) {
  repo.git({"remote", "add", "origin", origin.url()});
  repo.git({"checkout", "-q", "-b", "remote-only"});
  repo.write("remote.txt", "r\n");
  repo.commit_all("remote work");
  repo.git({"checkout", "-q", "main"});
  repo.git({"push", "-q", "origin", "main", "remote-only"});
  repo.git({"branch", "-q", "-D", "remote-only"});
  repo.git({"fetch", "-q", "origin"});
}

std::string stash_list(const TestRepo& repo) { return repo.git({"stash", "list"}); }

// The index file's stamp and bytes: a rewrite with the same entries still shows.
std::string index_file_state(const TestRepo& repo) {
  const std::filesystem::path index = repo.path() / ".git" / "index";
  struct stat info {};
  ::stat(index.c_str(), &info);
  return "index " + std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + " " + test::read_file(index) + "\n";
}

std::vector<std::string> rows_of(const std::vector<BranchEntry>& rows) {
  std::vector<std::string> texts;
  for (const auto& row : rows) {
    texts.push_back(row.name + (row.is_current ? " current" : "") +
                    (row.is_remote ? " remote" : ""));
  }
  return texts;
}

TEST(ListBranches, LocalRowsFirstThenRemoteRowsWithoutSymbolicHeads) {
  TestRepo repo;
  commit_main_and_topic(repo);
  test::BareRepo origin;
  add_origin_with_remote_only_branch(repo, origin);
  repo.git({"remote", "set-head", "origin", "main"});
  repo.git({"remote", "add", "upstream", origin.url()});
  repo.git({"fetch", "-q", "upstream"});
  repo.git({"remote", "set-head", "upstream", "main"});
  auto handle = test::open_lg2(repo);

  auto rows = list_branches(handle.get());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows_of(*rows),
            (std::vector<std::string>{"main current", "topic", "origin/main remote",
                                      "origin/remote-only remote", "upstream/main remote",
                                      "upstream/remote-only remote"}));
}

TEST(ListBranches, NoRowIsCurrentWithoutCommitsOrWithDetachedHead) {
  TestRepo empty;
  auto empty_handle = test::open_lg2(empty);
  auto none = list_branches(empty_handle.get());
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  TestRepo detached;
  commit_main_and_topic(detached);
  detached.git({"checkout", "-q", "--detach", "main"});
  auto handle = test::open_lg2(detached);
  auto rows = list_branches(handle.get());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows_of(*rows), (std::vector<std::string>{"main", "topic"}));
}

TEST(SwitchToBranch, CurrentBranchWithCleanFolderStashesNothing) {
  TestRepo repo;
  commit_main_and_topic(repo);
  auto handle = test::open_lg2(repo);
  auto stashed = switch_to_branch(handle.get(), "main");
  ASSERT_TRUE(stashed) << stashed.error();
  EXPECT_FALSE(*stashed);
  EXPECT_EQ(stash_list(repo), "");
}

TEST(SwitchToBranch, CarriesChangesAcrossStagedAsTheyWere) {
  TestRepo repo;
  commit_main_and_topic(repo);
  repo.write("b.txt", "changed\n");
  repo.git({"add", "b.txt"});
  repo.write("new.txt", "untracked\n");
  auto handle = test::open_lg2(repo);

  auto stashed = switch_to_branch(handle.get(), "topic");
  ASSERT_TRUE(stashed) << stashed.error();
  EXPECT_TRUE(*stashed);
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");
  EXPECT_EQ(repo.read("a.txt"), "topic\n");
  EXPECT_EQ(porcelain(repo), "M  b.txt\n?? new.txt\n");
  EXPECT_EQ(stash_list(repo), "");
}

TEST(SwitchToBranch, OnlyUntrackedFilesGiveFalse) {
  TestRepo repo;
  commit_main_and_topic(repo);
  repo.write("new.txt", "untracked\n");
  auto handle = test::open_lg2(repo);
  auto stashed = switch_to_branch(handle.get(), "topic");
  ASSERT_TRUE(stashed) << stashed.error();
  EXPECT_FALSE(*stashed);
  EXPECT_EQ(repo.read("new.txt"), "untracked\n");
}

TEST(SwitchToBranch, CreatesBranchThatOnlyOriginHasWithUpstream) {
  TestRepo repo;
  commit_main_and_topic(repo);
  test::BareRepo origin;
  add_origin_with_remote_only_branch(repo, origin);
  auto handle = test::open_lg2(repo);

  auto stashed = switch_to_branch(handle.get(), "remote-only");
  ASSERT_TRUE(stashed) << stashed.error();
  EXPECT_EQ(repo.rev("refs/heads/remote-only"), repo.rev("refs/remotes/origin/remote-only"));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "--abbrev-ref", "remote-only@{upstream}"})),
            "origin/remote-only");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/remote-only");
  EXPECT_EQ(repo.read("remote.txt"), "r\n");
}

TEST(SwitchToBranch, UnknownOrInvalidNamesFailBeforeChangesAreTouched) {
  TestRepo repo;
  commit_main_and_topic(repo);
  test::BareRepo origin;
  add_origin_with_remote_only_branch(repo, origin);
  repo.write("b.txt", "mine\n");
  repo.git({"add", "b.txt"});
  repo.write("a.txt", "also mine\n");
  auto handle = test::open_lg2(repo);
  struct Case {
    std::string name;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"nope", "Branch 'nope' not found: "},
      {"main~1", "Branch 'main~1' not found: "},
      {"origin/main", "Branch 'origin/main' not found: "},
      {"topic:x", "Branch 'topic:x' not found: "},
      {"", "Branch '' not found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = switch_to_branch(handle.get(), c.name);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(porcelain(repo), " M a.txt\nM  b.txt\n");
    EXPECT_EQ(stash_list(repo), "");
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
  }
}

// What would stop the switch half-way, or lose a change on the way, is found before anything
// is stashed or moved: the answer names it, and the repository stays exactly as it was.
TEST(SwitchToBranch, RefusalsNameTheCauseAndChangeNothing) {
  const struct {
    const char* name;
    std::function<void(const TestRepo&)> arrange;
    std::string named;  // in the error, relative to the working folder
  } cases[] = {
      {"a change to a file that differs on the branch",
       [](const TestRepo& r) { r.write("a.txt", "mine\n"); },
       "your local changes to the following files would be overwritten by checkout: a.txt."},
      {"a staged change to that file",
       [](const TestRepo& r) {
         r.write("a.txt", "staged\n");
         r.git({"add", "a.txt"});
       },
       "overwritten by checkout: a.txt."},
      {"an untracked file where the branch has one",
       [](const TestRepo& r) { r.write("only-on-topic.txt", "untracked in the way\n"); },
       "overwritten by checkout: only-on-topic.txt."},
      {"a HEAD lock", [](const TestRepo& r) { test::write_file(r.path() / ".git/HEAD.lock", ""); },
       ".git/HEAD.lock' exists"},
      {"an index lock",
       [](const TestRepo& r) { test::write_file(r.path() / ".git/index.lock", ""); },
       ".git/index.lock' exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    commit_main_and_topic(repo);
    repo.git({"checkout", "-q", "topic"});
    repo.write("only-on-topic.txt", "committed\n");
    repo.commit_all("topic file");
    repo.git({"checkout", "-q", "main"});
    repo.write("b.txt", "my work\n");
    c.arrange(repo);
    const std::string before = porcelain(repo);
    const std::string a_before = repo.read("a.txt");
    auto handle = test::open_lg2(repo);

    auto result = switch_to_branch(handle.get(), "topic");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Cannot switch to 'topic': ")) << result.error();
    EXPECT_NE(result.error().find(c.named), std::string::npos) << result.error();
    EXPECT_TRUE(result.error().ends_with("nothing was changed.")) << result.error();
    for (const char* lock : {".git/HEAD.lock", ".git/index.lock"}) {
      std::filesystem::remove(repo.path() / lock);
    }
    EXPECT_EQ(porcelain(repo), before);
    EXPECT_EQ(repo.read("a.txt"), a_before);
    EXPECT_EQ(repo.read("b.txt"), "my work\n");
    EXPECT_EQ(stash_list(repo), "");
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
  }
}

// A tracked file that the other branch turns into a folder, and back: libgit2 removes what Git
// records in the way before it writes below it, as git does. With a local change to that file,
// or an untracked file where the folder goes, the switch still refuses.
TEST(SwitchToBranch, FilesBecomingFoldersAndBack) {
  TestRepo repo;
  repo.write("d", "file\n");
  repo.write("keep.txt", "k\n");
  repo.commit_all("d is a file");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.remove("d");
  repo.write("d/f", "in the folder\n");
  repo.commit_all("d is a folder");
  repo.git({"checkout", "-q", "main"});
  {
    auto handle = test::open_lg2(repo);
    auto to_folder = switch_to_branch(handle.get(), "topic");
    ASSERT_TRUE(to_folder) << to_folder.error();
    EXPECT_EQ(repo.read("d/f"), "in the folder\n");
    auto to_file = switch_to_branch(handle.get(), "main");
    ASSERT_TRUE(to_file) << to_file.error();
    EXPECT_EQ(repo.read("d"), "file\n");
    EXPECT_EQ(porcelain(repo), "");
  }
  repo.write("d", "my change\n");
  auto handle = test::open_lg2(repo);
  auto refused = switch_to_branch(handle.get(), "topic");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("would be overwritten by checkout: d."), std::string::npos)
      << refused.error();
  EXPECT_EQ(repo.read("d"), "my change\n");
}

// The folder outside the working folder that links in these cases lead to: files named like
// the tracked ones, to see whether anything reaches them.
struct OutsideFolder {
  test::TempDir dir;
  OutsideFolder() {
    test::write_file(dir / "x.txt", "outside\n");
    test::write_file(dir / "notes.txt", "outside notes\n");
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      found[entry.path().filename()] = test::read_file(entry.path());
    }
    return found;
  }
};

void replace_with_link(const TestRepo& repo, const std::string& relative,
                       const std::filesystem::path& target) {
  std::filesystem::remove_all(repo.path() / relative);
  std::filesystem::create_symlink(target, repo.path() / relative);
}

// A link or a pipe where the stash or the checkout would write: libgit2 would write through the
// link into the outside folder, or wait for ever on the pipe. The switch refuses before it
// stashes or writes anything, naming what is in the way; the user's edit stays in place.
TEST(SwitchToBranch, LinksAndPipesWhereFilesWouldBeWrittenRefuseBeforeAnythingMoves) {
  const struct {
    const char* name;
    std::function<void(const TestRepo&, const OutsideFolder&)> arrange;
    std::string error_part;
  } cases[] = {
      {"a tracked folder replaced by a link to an outside folder",
       [](const TestRepo& r, const OutsideFolder& out) {
         replace_with_link(r, "ld", out.dir.path());
       },
       "Failed to stash: a folder, symbolic link, pipe, socket or device stands where files would "
       "be written: ld. Move it out of the way first. Your changes are still in the working files."},
      {"a tracked file replaced by a link to an outside file",
       [](const TestRepo& r, const OutsideFolder& out) {
         replace_with_link(r, "notes.txt", out.dir / "notes.txt");
       },
       "stands where files would be written: notes.txt."},
      {"a tracked file replaced by a pipe",
       [](const TestRepo& r, const OutsideFolder&) {
         r.remove("notes.txt");
         ASSERT_EQ(::mkfifo((r.path() / "notes.txt").c_str(), 0600), 0);
       },
       "stands where files would be written: notes.txt."},
      {"a tracked file replaced by a folder holding the user's files",
       [](const TestRepo& r, const OutsideFolder&) {
         r.remove("notes.txt");
         r.write("notes.txt/draft.txt", "only copy\n");
       },
       "Failed to stash: a folder, symbolic link, pipe, socket or device stands where files would "
       "be written: notes.txt. Move it out of the way first."},
      {"a pipe where the branch has a file",
       [](const TestRepo& r, const OutsideFolder&) {
         ASSERT_EQ(::mkfifo((r.path() / "new.txt").c_str(), 0600), 0);
       },
       "would be overwritten by checkout: new.txt. Commit or discard them first"},
      {"an untracked link to an outside folder where the branch has a folder",
       [](const TestRepo& r, const OutsideFolder& out) {
         std::filesystem::create_symlink(out.dir.path(), r.path() / "newdir");
       },
       "would be overwritten by checkout: newdir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    repo.write("a.txt", "main\n");
    repo.write("mine.txt", "mine\n");
    repo.write("ld/x.txt", "tracked\n");
    repo.write("notes.txt", "tracked notes\n");
    repo.commit_all("first");
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.write("a.txt", "topic\n");  // the branch changes only other files
    repo.write("new.txt", "new on topic\n");
    repo.write("newdir/x.txt", "new folder on topic\n");
    repo.commit_all("topic");
    repo.git({"checkout", "-q", "main"});
    repo.write("mine.txt", "my edit\n");
    OutsideFolder outside;
    c.arrange(repo, outside);
    const auto outside_before = outside.files();
    const std::string before = porcelain(repo);
    const std::string index_before = index_file_state(repo);
    auto handle = test::open_lg2(repo);

    auto result = switch_to_branch(handle.get(), "topic");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    // Not even written again as it was: the look for what stands in the way writes nothing.
    EXPECT_EQ(index_file_state(repo), index_before);
    EXPECT_EQ(outside.files(), outside_before);
    EXPECT_EQ(repo.read("mine.txt"), "my edit\n");
    EXPECT_EQ(repo.read("a.txt"), "main\n");
    EXPECT_EQ(porcelain(repo), before);
    EXPECT_EQ(stash_list(repo), "");
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
  }
}

// The branch has a file where a tracked folder stands, and the user keeps a file of their own in
// that folder: the switch refuses before anything moves, rather than stopping half-way with the
// tracked files gone and the edits only in the stash. With only tracked files there it goes on.
TEST(SwitchToBranch, AFolderHoldingTheUsersFilesWhereTheBranchHasAFileRefusesBeforeAnythingMoves) {
  TestRepo repo;
  repo.write("a/tracked.txt", "tracked\n");
  repo.write("z.txt", "z\n");
  repo.commit_all("folder");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.git({"rm", "-q", "-r", "a"});
  repo.write("a", "a file now\n");
  repo.commit_all("file");
  repo.git({"checkout", "-q", "main"});
  repo.write("a/mine.txt", "only copy\n");
  repo.write("z.txt", "my edit\n");
  const std::string before = porcelain(repo);
  auto handle = test::open_lg2(repo);

  auto refused = switch_to_branch(handle.get(), "topic");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(": a. Commit or discard them first; nothing was changed."))
      << refused.error();
  EXPECT_EQ(porcelain(repo), before);
  EXPECT_EQ(repo.read("a/tracked.txt"), "tracked\n");
  EXPECT_EQ(repo.read("a/mine.txt"), "only copy\n");
  EXPECT_EQ(repo.read("z.txt"), "my edit\n");
  EXPECT_EQ(stash_list(repo), "");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");

  repo.remove("a/mine.txt");
  auto switched = switch_to_branch(handle.get(), "topic");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(repo.read("a"), "a file now\n");
  EXPECT_EQ(repo.read("z.txt"), "my edit\n");
}

// A run stopped after its auto-stash left the changes only in the stash: the next switch puts
// them back first and carries them; when they no longer apply cleanly it refuses and says how
// to get them back.
TEST(SwitchToBranch, AnAutoStashLeftByAStoppedRunIsPutBackFirst) {
  TestRepo repo;
  commit_main_and_topic(repo);
  repo.write("b.txt", "earlier work\n");
  {
    auto stopped_run = test::open_lg2(repo);
    ASSERT_TRUE(auto_stash(stopped_run.get()).value());
  }
  ASSERT_EQ(repo.read("b.txt"), "b\n");
  auto handle = test::open_lg2(repo);
  auto switched = switch_to_branch(handle.get(), "topic");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(repo.read("b.txt"), "earlier work\n");
  EXPECT_EQ(stash_list(repo), "");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");

  repo.git({"checkout", "-q", "-f", "main"});
  repo.write("a.txt", "earlier edit\n");
  ASSERT_TRUE(auto_stash(handle.get()).value());
  repo.write("a.txt", "newer edit\n");
  // The earlier entry cannot go back over the newer edit: it stays in the stash, and the
  // switch is refused for the newer edit alone.
  auto refused = switch_to_branch(handle.get(), "topic");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(
      "overwritten by checkout: a.txt. Commit or discard them first; nothing was changed."))
      << refused.error();
  EXPECT_EQ(repo.read("a.txt"), "newer edit\n");
  EXPECT_EQ(trimmed(repo.git({"stash", "list", "--format=%s"})), "On main: Vantrel auto-stash");
  EXPECT_EQ(trimmed(repo.git({"show", "stash@{0}:a.txt"})), "earlier edit");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");

  // Put back, but then in the way of the switch: refused, and the answer says where they are.
  repo.git({"checkout", "-q", "a.txt"});
  auto put_back = switch_to_branch(handle.get(), "topic");
  ASSERT_FALSE(put_back);
  EXPECT_TRUE(put_back.error().ends_with(
      "overwritten by checkout: a.txt. Commit or discard them first. The changes that an "
      "earlier, stopped run left in the stash are back in the working files."))
      << put_back.error();
  EXPECT_EQ(repo.read("a.txt"), "earlier edit\n");
  EXPECT_EQ(stash_list(repo), "");
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
}

// A pop cut after it applied the auto-stash and before it dropped the entry: the changes are
// already in the working files and the index, so the next switch drops the entry and carries
// them, rather than refusing to put back what is already there.
TEST(SwitchToBranch, AnAutoStashWhosePopWasCutBeforeItsDropIsDropped) {
  TestRepo repo;
  commit_main_and_topic(repo);
  repo.write("b.txt", "staged work\n");
  repo.git({"add", "b.txt"});
  {
    auto cut_run = test::open_lg2(repo);
    ASSERT_TRUE(auto_stash(cut_run.get()).value());
  }
  repo.git({"stash", "apply", "-q", "--index"});
  auto handle = test::open_lg2(repo);
  auto switched = switch_to_branch(handle.get(), "topic");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/topic");
  EXPECT_EQ(porcelain(repo), "M  b.txt\n");
  EXPECT_EQ(repo.read("b.txt"), "staged work\n");
  EXPECT_EQ(stash_list(repo), "");
}

TEST(CreateAndSwitchBranch, KeepsStagedAndUnstagedChanges) {
  TestRepo repo;
  commit_main_and_topic(repo);
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "unstaged\n");
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(create_and_switch_branch(handle.get(), "feature/x"));
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/feature/x");
  EXPECT_EQ(repo.rev("feature/x"), repo.rev("main"));
  EXPECT_EQ(porcelain(repo), "M  a.txt\n M b.txt\n");
  EXPECT_NE(test::run_git_status(repo.path(), {"rev-parse", "-q", "--verify", "feature/x@{u}"}), 0);
}

// Everything a switch to a branch at HEAD could disturb: each working file (content and
// mode), the index file (its bytes and its stamp), git's status with the ignored files, and
// the stash list.
std::string untouched_state(const TestRepo& repo) {
  namespace fs = std::filesystem;
  std::string state;
  for (auto it = fs::recursive_directory_iterator(repo.path()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    state += it->path().lexically_relative(repo.path()).string() + " " + std::to_string(info.st_mode) +
             (S_ISREG(info.st_mode) ? " " + test::read_file(it->path()) : "") + "\n";
  }
  state += index_file_state(repo);
  state += repo.git({"--no-optional-locks", "status", "--porcelain", "-uall", "--ignored"});
  return state + stash_list(repo);
}

// A dirty tree: staged, unstaged, untracked and ignored files, a deleted file and a stash
// entry. Only HEAD moves (the index file is not even rewritten), and HEAD, the new branch and
// both reflogs' newest entries read as after `git switch -c` on a twin of the repository; the
// whole-tree checkout, kept as the reference, answers alike but for rewriting the index.
TEST(CreateAndSwitchBranch, OnlyHeadMovesAndTheReflogsReadAsGits) {
  for (const CheckoutReach reach : {CheckoutReach::changed_paths, CheckoutReach::whole_tree}) {
    SCOPED_TRACE(reach == CheckoutReach::changed_paths ? "at HEAD" : "whole tree");
    TestRepo repo;
    TestRepo twin;
    for (const TestRepo* each : {&repo, &twin}) {
      commit_main_and_topic(*each);
      each->write(".gitignore", "*.log\n");
      each->write("gone.txt", "g\n");
      each->commit_all("more");
      each->write("b.txt", "stashed\n");
      each->git({"stash", "-q"});
      each->write("a.txt", "staged\n");
      each->git({"add", "a.txt"});
      each->write("a.txt", "staged, then changed\n");
      each->write("b.txt", "unstaged\n");
      each->write("new/untracked.txt", "u\n");
      each->write("build.log", "ignored\n");
      std::filesystem::remove(each->path() / "gone.txt");
    }
    const std::string before = untouched_state(repo);
    auto handle = test::open_lg2(repo);
    auto created = create_and_switch_branch(handle.get(), "feature/x", reach);
    ASSERT_TRUE(created) << created.error();
    twin.git({"switch", "-q", "-c", "feature/x"});

    const std::string after = untouched_state(repo);
    if (reach == CheckoutReach::changed_paths) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(after.substr(after.find('\n', after.find("index ")) + 1),
                before.substr(before.find('\n', before.find("index ")) + 1));
    }
    EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), twin.git({"symbolic-ref", "HEAD"}));
    EXPECT_EQ(repo.rev("feature/x"), repo.rev("main"));
    for (const char* log : {"HEAD", "feature/x"}) {
      EXPECT_EQ(repo.git({"reflog", "show", "-1", "--format=%gs", log}),
                twin.git({"reflog", "show", "-1", "--format=%gs", log}))
          << log;
    }
  }
}

// Where the index holds a conflict, a checkout refuses; so does the switch to a new branch at
// HEAD, with the same answer as ever.
TEST(CreateAndSwitchBranch, AConflictedIndexIsRefusedAsBefore) {
  std::vector<std::string> answers;
  for (const CheckoutReach reach : {CheckoutReach::changed_paths, CheckoutReach::whole_tree}) {
    TestRepo repo;
    test::make_conflicted_merge(repo);
    const std::string before = untouched_state(repo);
    auto handle = test::open_lg2(repo);
    auto created = create_and_switch_branch(handle.get(), "x", reach);
    ASSERT_FALSE(created);
    answers.push_back(created.error());
    EXPECT_EQ(untouched_state(repo), before);
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_TRUE(answers[0].starts_with("Failed to checkout: unresolved conflicts")) << answers[0];
}

TEST(CreateAndSwitchBranch, Failures) {
  TestRepo empty;
  auto empty_handle = test::open_lg2(empty);
  auto unborn = create_and_switch_branch(empty_handle.get(), "x");
  ASSERT_FALSE(unborn);
  EXPECT_TRUE(unborn.error().starts_with("Failed to get HEAD: ")) << unborn.error();

  TestRepo repo;
  commit_main_and_topic(repo);
  const std::string topic = repo.rev("topic");
  auto handle = test::open_lg2(repo);
  for (const std::string name : {"topic", "bad..name"}) {
    SCOPED_TRACE(name);
    auto result = create_and_switch_branch(handle.get(), name);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to create branch '" + name + "': "))
        << result.error();
  }
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");
  EXPECT_EQ(repo.rev("topic"), topic);

  // A HEAD lock would stop it after the branch exists: refused first, no branch made.
  test::write_file(repo.path() / ".git/HEAD.lock", "");
  auto locked = create_and_switch_branch(handle.get(), "fresh");
  std::filesystem::remove(repo.path() / ".git/HEAD.lock");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().starts_with("Cannot create branch 'fresh': the lock file '"))
      << locked.error();
  EXPECT_NE(test::run_git_status(repo.path(), {"rev-parse", "-q", "--verify", "refs/heads/fresh"}),
            0);
}

TEST(BranchJson, CompactInDeclarationOrder) {
  nlohmann::ordered_json json = BranchEntry{"origin/main", false, true};
  EXPECT_EQ(json.dump(), R"({"name":"origin/main","is_current":false,"is_remote":true})");
}

}  // namespace
}  // namespace vantrel::git
