/*
 * Drives the stash and safety-tag functions on small real repositories. The tests build a state
 * with the git command, open a library handle on it, call the function under test, then judge the
 * result by git's own output and by file contents, not by the answer alone. A handle is opened
 * after the git commands that prepare the state, and opened anew where git commits or applies a
 * stash between two calls. Stash answers have two layers: whether the call failed, and, if not,
 * whether there was anything to stash.
 */
#include "git/change/stash.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>

#include "change_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;
using test::trimmed;

// Gives the repository a HEAD commit and one tracked file. A stash records changes against HEAD,
// so the stash tests need a commit first.
void commit_one_file(const TestRepo& repo) {
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
}

TEST(AutoStash, UntrackedOnlyStashesNothingAndLogsIt) {
  TestRepo repo;
  commit_one_file(repo);
  repo.write("new.txt", "new\n");
  auto handle = test::open_lg2(repo);
  std::ostringstream captured;
  log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  auto stashed = auto_stash(handle.get());
  // Done before the first ASSERT, which can return early: the sink writes to `captured` by
  // reference, and that stream ends with the test body.
  log::install_sinks({});

  ASSERT_TRUE(stashed) << stashed.error();
  // Nothing to stash is a success that holds false, not an error.
  EXPECT_FALSE(*stashed);
  EXPECT_NE(captured.str().find("[app_lib::git::repo][INFO] Nothing to stash (workdir clean, "
                                "index may have staged changes)"),
            std::string::npos)
      << captured.str();
  EXPECT_EQ(repo.read("new.txt"), "new\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

TEST(AutoStash, StashesStagedAndUnstagedChangesAndPopBringsThemBack) {
  TestRepo repo;
  commit_one_file(repo);
  repo.write("b.txt", "b\n");
  repo.commit_all("second");
  repo.write("a.txt", "staged\n");
  repo.write("added.txt", "added\n");
  repo.git({"add", "a.txt", "added.txt"});
  repo.write("b.txt", "unstaged\n");
  repo.write("untracked.txt", "u\n");
  auto handle = test::open_lg2(repo);

  auto stashed = auto_stash(handle.get());
  ASSERT_TRUE(stashed) << stashed.error();
  EXPECT_TRUE(*stashed);
  // The edits and the newly added file went into the stash, so added.txt is gone from the folder
  // too; untracked.txt was never part of it.
  EXPECT_EQ(porcelain(repo), "?? untracked.txt\n");
  // Git's stash subjects start with the branch, so "On main: " stands before the message itself.
  EXPECT_EQ(trimmed(repo.git({"stash", "list", "--format=%s"})), "On main: Vantrel auto-stash");

  auto popped = pop_stash(handle.get());
  ASSERT_TRUE(popped) << popped.error();
  EXPECT_EQ(repo.read("a.txt"), "staged\n");
  EXPECT_EQ(repo.read("added.txt"), "added\n");
  EXPECT_EQ(repo.read("b.txt"), "unstaged\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

// Here the working file equals the index and only the index differs from HEAD. Looking for changes
// between working files and index alone would find nothing to stash.
TEST(AutoStash, OnlyStagedChangesAreStashed) {
  TestRepo repo;
  commit_one_file(repo);
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  auto handle = test::open_lg2(repo);
  auto stashed = auto_stash(handle.get());
  ASSERT_TRUE(stashed) << stashed.error();
  EXPECT_TRUE(*stashed);
  EXPECT_EQ(porcelain(repo), "");
}

TEST(AutoStash, FallbackStasherIsVantrelUser) {
  TestRepo repo("main", /*with_identity=*/false);
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  // The -c options hold for this one command, so the commit succeeds while the repository's config
  // still has no identity when auto_stash runs.
  repo.git({"-c", "user.name=T", "-c", "user.email=t@example.test", "commit", "-q", "-m", "one"});
  repo.write("a.txt", "changed\n");
  auto handle = test::open_lg2(repo);
  ASSERT_TRUE(auto_stash(handle.get()));
  // refs/stash points at the newest stash commit, whose author is the stasher.
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%an <%ae>", "refs/stash"})),
            "Vantrel User <user@vantrel.invalid>");
}

// A stash stopped by a lock file (left by a killed run) answers with its failure, and the
// changes, staged and unstaged, are where the user left them, not only in a stash entry.
TEST(AutoStash, AFailedStashLeavesTheChangesInTheWorkingFiles) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  repo.write("a.txt", "unstaged edit\n");
  repo.write("b.txt", "staged edit\n");
  repo.git({"add", "b.txt"});
  // Git guards a write to a file by creating the same name with .lock, so the first lock blocks
  // the index and the second the stash ref. Both turns share one repository: the second starts
  // from the right state only because the first failure changed nothing.
  for (const char* lock : {"index.lock", "refs/stash.lock"}) {
    SCOPED_TRACE(lock);
    const auto lock_path = repo.path() / ".git" / lock;
    test::write_file(lock_path, "");
    auto handle = test::open_lg2(repo);
    auto stashed = auto_stash(handle.get());
    // Removed before the checks, so the next turn meets only its own lock.
    std::filesystem::remove(lock_path);
    ASSERT_FALSE(stashed);
    EXPECT_TRUE(stashed.error().starts_with("Failed to stash: ")) << stashed.error();
    EXPECT_NE(stashed.error().find(lock), std::string::npos) << stashed.error();
    EXPECT_TRUE(stashed.error().ends_with(" in the working files.")) << stashed.error();
    // The first column is the index, the second the working file: a.txt is still unstaged and
    // b.txt still staged.
    EXPECT_EQ(porcelain(repo), " M a.txt\nM  b.txt\n");
    EXPECT_EQ(repo.read("a.txt"), "unstaged edit\n");
    EXPECT_EQ(repo.read("b.txt"), "staged edit\n");
    EXPECT_EQ(repo.git({"stash", "list"}), "");
  }
}

// Everything the user staged comes back staged, and nothing else does: a file taken out of
// Git but kept on disk, a new file, a file staged in one version and changed again after, a
// staged and an unstaged deletion.
TEST(AutoStash, APopPutsTheIndexBackAsItWas) {
  TestRepo repo;
  for (const char* file : {"a.txt", "b.txt", "c.txt", "d.txt", "kept.txt"}) repo.write(file, "1\n");
  repo.commit_all("first");
  repo.git({"rm", "-q", "--cached", "kept.txt"});
  // The file is now a staged deletion and an untracked file at once, with content that differs
  // from HEAD's.
  repo.write("kept.txt", "out of git, edited\n");
  repo.write("new.txt", "new\n");
  repo.git({"add", "new.txt"});
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  // Three versions of a.txt now exist: "1" in HEAD, "staged" in the index and the longer text on
  // disk. A pop that restores only the working file would lose the middle one.
  repo.write("a.txt", "staged\nthen changed\n");
  repo.git({"rm", "-q", "b.txt"});
  repo.remove("c.txt");
  repo.write("d.txt", "unstaged\n");
  const std::string status = porcelain(repo);
  // Status letters show only which files changed. The two diffs also pin the contents, HEAD to
  // index here and index to working file below.
  const std::string staged = repo.git({"diff", "--cached"});
  const std::string unstaged = repo.git({"diff"});
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(auto_stash(handle.get()).value());
  ASSERT_EQ(porcelain(repo), "");  // kept.txt shows HEAD's version while stashed
  auto popped = pop_stash(handle.get());
  ASSERT_TRUE(popped) << popped.error();
  EXPECT_EQ(*popped, PoppedStash::as_stashed);
  EXPECT_EQ(porcelain(repo), status);
  EXPECT_EQ(repo.git({"diff", "--cached"}), staged);
  EXPECT_EQ(repo.git({"diff"}), unstaged);
  // Untracked after the pop, so its content appears in neither diff and has to be read from disk.
  EXPECT_EQ(repo.read("kept.txt"), "out of git, edited\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

// A file taken out of Git that is ignored where it stands: the stash would neither keep it
// nor leave it alone (HEAD's version written over it, then removed by the pop). Refused, and
// said so, before anything is stashed.
TEST(AutoStash, AnIgnoredFileTakenOutOfTheIndexIsNamedAndNothingIsStashed) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("x.env", "secret\n");
  repo.commit_all("first");
  repo.git({"rm", "-q", "--cached", "x.env"});
  repo.write("x.env", "secret, edited\n");
  // Written after the commit, so x.env is tracked in HEAD first. A .gitignore would itself show up
  // as an untracked file; this one does not.
  repo.write(".git/info/exclude", "x.env\n");
  // An ordinary edit that could be stashed by itself, to show that the refusal holds back the
  // whole stash and not just x.env.
  repo.write("a.txt", "edited\n");
  const std::string status = porcelain(repo);
  auto handle = test::open_lg2(repo);

  auto stashed = auto_stash(handle.get());
  ASSERT_FALSE(stashed);
  EXPECT_EQ(stashed.error(),
            "Failed to stash: these files are taken out of Git but still stand in the working "
            "folder, where they are ignored, and a stash would not keep them: x.env. Commit "
            "their removal first, or stage them again.");
  EXPECT_EQ(repo.read("x.env"), "secret, edited\n");
  EXPECT_EQ(repo.read("a.txt"), "edited\n");
  EXPECT_EQ(porcelain(repo), status);
  EXPECT_EQ(repo.git({"stash", "list"}), "");
}

// An auto-stash on top of the stash list, found before a sync or switch: dropped when a pop
// was cut after it applied the entry (its changes are already there), put back when it was
// never applied, and otherwise left in the stash, untouched and named.
TEST(EarlierAutoStash, DroppedWhenInPlacePutBackWhenItAppliesKeptOtherwise) {
  const struct {
    const char* name;
    std::function<void(const TestRepo&)> after_stash;  // what happened after the stash
    // Also true when the changes were already in place and just the entry was dropped.
    bool put_back;
    bool kept;
    std::string a_after;
  } cases[] = {
      {"a pop cut before its drop",
       [](const TestRepo& r) { r.git({"stash", "apply", "-q", "--index"}); }, true, false,
       "staged\n"},
      {"a run stopped after its stash", [](const TestRepo&) {}, true, false, "staged\n"},
      {"a stash that conflicts with a later commit",
       [](const TestRepo& r) {
         // The stash turns "a" into "staged" and this commit turns the same line into "committed
         // later", so the two cannot be merged.
         r.write("a.txt", "committed later\n");
         r.commit_all("later");
       },
       false, true, "committed later\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.commit_all("first");
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    repo.write("b.txt", "unstaged\n");
    auto handle = test::open_lg2(repo);
    ASSERT_TRUE(auto_stash(handle.get()).value());
    c.after_stash(repo);
    // Opened again because after_stash may have changed the index and HEAD through git, outside
    // the first handle.
    handle = test::open_lg2(repo);

    const EarlierAutoStash earlier = restore_earlier_auto_stash(handle.get());
    EXPECT_EQ(earlier.put_back, c.put_back);
    EXPECT_EQ(repo.read("a.txt"), c.a_after);
    if (c.kept) {
      ASSERT_TRUE(earlier.note.has_value());
      EXPECT_EQ(*earlier.note,
                "An earlier auto-stash is kept in the stash (\"Vantrel auto-stash\"): its changes "
                "conflict with the files as they are now, so it was left there. To get them back, "
                "run `git stash pop` in the repository and resolve what it reports.");
      EXPECT_EQ(trimmed(repo.git({"stash", "list", "--format=%s"})), "On main: Vantrel auto-stash");
      // The stashed edit of b.txt would apply without conflict, yet it is not written either: the
      // entry goes back whole or not at all.
      EXPECT_EQ(porcelain(repo), "");
    } else {
      EXPECT_EQ(earlier.note, std::nullopt);
      EXPECT_EQ(porcelain(repo), "M  a.txt\n M b.txt\n");
      EXPECT_EQ(repo.read("b.txt"), "unstaged\n");
      EXPECT_EQ(repo.git({"stash", "list"}), "");
    }
  }
}

TEST(PopStash, ConflictKeepsTheEntry) {
  TestRepo repo;
  commit_one_file(repo);
  repo.write("a.txt", "stashed\n");
  auto handle = test::open_lg2(repo);
  ASSERT_TRUE(auto_stash(handle.get()));
  // An uncommitted edit stands in the way here, so the pop must refuse rather than overwrite it.
  // The next test covers a conflict with a commit.
  repo.write("a.txt", "in the way\n");

  auto popped = pop_stash(handle.get());
  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().starts_with("Failed to pop stash: ")) << popped.error();
  EXPECT_EQ(repo.read("a.txt"), "in the way\n");
  EXPECT_NE(repo.git({"stash", "list"}), "");
}

TEST(PopStash, ConflictWithCommittedChangeWritesNoMarkersAndKeepsTheEntry) {
  TestRepo repo;
  commit_one_file(repo);
  repo.write("a.txt", "stashed\n");
  auto handle = test::open_lg2(repo);
  ASSERT_TRUE(auto_stash(handle.get()));
  repo.write("a.txt", "committed meanwhile\n");
  repo.commit_all("meanwhile");
  handle = test::open_lg2(repo);

  auto popped = pop_stash(handle.get());
  ASSERT_FALSE(popped);
  EXPECT_EQ(popped.error(),
            "Failed to pop stash: the stashed changes conflict with the current files; they are "
            "kept in the stash");
  EXPECT_EQ(repo.read("a.txt"), "committed meanwhile\n");
  // An empty status also rules out unmerged index entries, which a half-done merge would leave.
  EXPECT_EQ(porcelain(repo), "");
  // Reads the file out of the stash commit, which proves that the stashed content survived and not
  // just the entry.
  EXPECT_EQ(trimmed(repo.git({"show", "stash@{0}:a.txt"})), "stashed");
}

TEST(SafetyTag, NameUsesLocalTimeWithTwoDigitFields) {
  std::tm morning{};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is March. The one-digit values make
  // missing zero padding visible.
  morning.tm_year = 2026 - 1900;
  morning.tm_mon = 2;
  morning.tm_mday = 4;
  morning.tm_hour = 9;
  morning.tm_min = 5;
  morning.tm_sec = 7;
  // Lets mktime work out summer time itself; a fixed value could shift the hour in some zones. As
  // mktime reads local time, the expected name holds in whatever zone the test runs.
  morning.tm_isdst = -1;
  EXPECT_EQ(safety_tag_name(std::mktime(&morning)), "safety/2026-03-04-090507");
}

TEST(SafetyTag, AnnotatedTagOnHeadWithMessageAndTagger) {
  TestRepo repo("main", /*with_identity=*/false);
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  repo.git({"-c", "user.name=T", "-c", "user.email=t@example.test", "commit", "-q", "-m", "one"});
  auto handle = test::open_lg2(repo);

  auto name = create_safety_tag(handle.get());
  ASSERT_TRUE(name) << name.error();
  EXPECT_TRUE(name->starts_with("safety/")) << *name;
  // The moment of the call is not known here, so the length stands in for the exact name: 7
  // characters of prefix, 10 of date, a dash and 6 of time, 24 in all.
  EXPECT_EQ(name->size(), std::string("safety/2026-03-04-090507").size());
  // An annotated tag is an object of its own; a lightweight one would answer "commit" here.
  EXPECT_EQ(trimmed(repo.git({"cat-file", "-t", "refs/tags/" + *name})), "tag");
  // ^{commit} follows the tag object to the commit it marks, which can then be compared with HEAD.
  EXPECT_EQ(repo.rev("refs/tags/" + *name + "^{commit}"), repo.rev());
  EXPECT_EQ(trimmed(repo.git({"tag", "-l", "--format=%(taggername) %(taggeremail)|%(contents)",
                              *name})),
            "Vantrel <snapshot@vantrel.invalid>|Vantrel safety snapshot");
}

// Names go down to the second, so two snapshots within one second ask for the same tag, and the
// second must fail rather than move the first.
TEST(SafetyTag, SecondSnapshotInTheSameSecondFails) {
  TestRepo repo;
  commit_one_file(repo);
  auto handle = test::open_lg2(repo);
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Read before both calls and compared after them: equal values mean that both names were made
    // in the same second.
    const std::time_t before = std::time(nullptr);
    auto first = create_safety_tag(handle.get());
    auto second = create_safety_tag(handle.get());
    if (std::time(nullptr) != before) continue;  // crossed a second boundary: try again
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("Failed to create safety tag: ")) << second.error();
    return;
  }
  FAIL() << "never managed two snapshots within one second";
}

TEST(SafetyTag, RepositoryWithoutCommitsFails) {
  TestRepo repo;
  auto handle = test::open_lg2(repo);
  auto name = create_safety_tag(handle.get());
  ASSERT_FALSE(name);
  // HEAD names a branch that has no commit yet, so there is nothing to tag; libgit2 reports this
  // as -9.
  EXPECT_NE(name.error().find("code=UnbornBranch (-9)"), std::string::npos) << name.error();
}

}  // namespace
}  // namespace vantrel::git
