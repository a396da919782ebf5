// Staging files again on the index file's bytes writes, to the byte, the index that parsing
// it into libgit2 and adding the files writes; anything it does not handle is left to that
// route.
#include "git/change/index_restage.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "change_fixture.hpp"
#include "git/change/locked_index.hpp"
#include "git/change/staging.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::index_work_files;
using test::TestRepo;

// The index file's modification time set `seconds` from now, so that no entry, or every
// entry, counts as changed no earlier than the index.
void stamp_index(const TestRepo& repo, long seconds) {
  const auto index = repo.path() / ".git" / "index";
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, index.c_str(), times, 0), 0);
}

struct Outcome {
  std::string answer;
  std::string index;
  KeptIndex::Route route = KeptIndex::Route::read;
};

// A handle and a kept index filled by a change of its own, then put out of date by git
// writing the index (as it stands: the tree of HEAD).
struct Primed {
  explicit Primed(const TestRepo& repo) : handle(test::open_lg2(repo)) {
    EXPECT_TRUE(change_index_under_lock(handle.get(), kept, [](git_index*) { return Status{}; }));
    repo.git({"read-tree", "HEAD"});
  }
  lg2::Repository handle;
  KeptIndex kept;
};

Outcome stage_on(const TestRepo& repo, git_repository* handle, KeptIndex& kept,
                 const std::vector<std::string>& paths) {
  auto staged = stage_paths(handle, kept, paths);
  Outcome outcome{staged ? "ok" : staged.error(), repo.read(".git/index"), kept.last_route()};
  // Whatever the route, nothing of it is left beside the index.
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "index.lock"));
  EXPECT_EQ(index_work_files(repo), std::vector<std::string>{});
  return outcome;
}

// Both routes from the same index file (the same inode and times, so that the racy test
// sees the same stamp): the primed handle first, which may take the in-place route, then the
// file put back and staged on a new handle that parses it.
std::pair<Outcome, Outcome> both_routes(const TestRepo& repo, Primed& primed,
                                        const std::vector<std::string>& paths) {
  const auto index = repo.path() / ".git" / "index";
  const auto saved = repo.path() / ".git" / "index.saved";
  const bool had_index = fs::exists(index);
  if (had_index) fs::create_hard_link(index, saved);
  Outcome fast = stage_on(repo, primed.handle.get(), primed.kept, paths);
  fs::remove(index);
  if (had_index) fs::rename(saved, index);
  auto handle = test::open_lg2(repo);
  KeptIndex parsed;
  parsed.allow_in_place(false);
  Outcome whole = stage_on(repo, handle.get(), parsed, paths);
  return {fast, whole};
}

TEST(RestageInPlace, RestagesOnTheFileWhenTheKeptIndexIsOutOfDate) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("dir/b.txt", "b\n");
  repo.write("dir/sub/c.txt", "c\n");
  repo.commit_all("first");
  auto handle = test::open_lg2(repo);
  KeptIndex kept;
  // The first change fills the kept index; the next of ours uses it.
  repo.write("a.txt", "one\n");
  ASSERT_TRUE(stage_paths(handle.get(), kept, {"a.txt"}));
  EXPECT_EQ(kept.last_route(), KeptIndex::Route::read);
  repo.write("a.txt", "two\n");
  ASSERT_TRUE(stage_paths(handle.get(), kept, {"a.txt"}));
  EXPECT_EQ(kept.last_route(), KeptIndex::Route::kept);

  // git writes the index: the next change works on the file's bytes, and keeps git's work.
  repo.write("dir/sub/c.txt", "staged by git\n");
  repo.git({"add", "dir/sub/c.txt"});
  repo.write("dir/b.txt", "changed\n");
  stamp_index(repo, 5);
  ASSERT_TRUE(stage_paths(handle.get(), kept, {"dir/b.txt"}));
  EXPECT_EQ(kept.last_route(), KeptIndex::Route::in_place);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "M  a.txt\nM  dir/b.txt\nM  dir/sub/c.txt\n");
  EXPECT_EQ(repo.git({"show", ":dir/b.txt"}), "changed\n");
  EXPECT_EQ(repo.git({"fsck", "--no-dangling", "--no-progress"}), "");
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "index.lock"));

  // Switched off, the same change parses the file again.
  kept.allow_in_place(false);
  repo.write("dir/b.txt", "again\n");
  stamp_index(repo, 10);
  ASSERT_TRUE(stage_paths(handle.get(), kept, {"dir/b.txt"}));
  EXPECT_EQ(kept.last_route(), KeptIndex::Route::read);
  EXPECT_EQ(repo.git({"show", ":dir/b.txt"}), "again\n");
}

// Seeded scenarios: random trees, changes and settings, each staged both ways from the same
// index file. The answers and the index files must be equal; the in-place route must have
// been taken in many of them and declined in others.
TEST(RestageInPlace, SeededScenariosMatchTheParsedRouteToTheByte) {
  int in_place = 0;
  int declined = 0;
  constexpr int kScenarios = 60;
  for (int seed = 0; seed < kScenarios; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<unsigned>(seed));
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    TestRepo repo;
    std::vector<std::string> files;
    const char* folders[] = {"", "d/", "d/e/", "d-x/", "f/g/h/", "d.y/"};
    const int count = 3 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      std::string file = std::string(folders[random() % 6]) + "file" + std::to_string(i) +
                         (chance(30) ? ".bin" : ".txt");
      files.push_back(file);
      // Some committed with CR: libgit2 then leaves the file's line endings alone when it
      // converts by core.autocrlf, looking the entry up in the index.
      repo.write(file, "line one\n" + std::string(chance(20) ? "\r\n" : "") + "line " +
                           std::to_string(i) + "\n");
    }
    if (chance(25)) repo.write(".gitattributes", "*.txt text eol=crlf\n");
    if (chance(20)) repo.write("d/.gitattributes", "*.bin text\nfile1* -text\n");
    if (chance(20)) repo.git({"config", "core.autocrlf", chance(50) ? "true" : "input"});
    if (chance(20)) repo.git({"config", "core.filemode", "false"});
    repo.commit_all("first");
    Primed primed(repo);
    if (chance(50)) repo.git({"write-tree"});  // the recorded trees kept whole
    if (chance(15)) repo.git({"update-index", "--index-version", chance(50) ? "3" : "4"});
    if (chance(15)) repo.git({"update-index", "--assume-unchanged", files[random() % files.size()]});
    if (chance(10)) repo.git({"update-index", "--skip-worktree", files[random() % files.size()]});

    // Changes: new content, an executable bit, a deletion, a new file, one staged by git.
    for (const auto& file : files) {
      if (chance(40)) repo.write(file, "changed " + file + "\r\nmore\n");
      if (chance(10)) fs::permissions(repo.path() / file, fs::perms::owner_exec, fs::perm_options::add);
    }
    if (chance(20)) repo.remove(files[random() % files.size()]);
    if (chance(20)) repo.write("d/new.txt", "new\n");
    if (chance(20)) {
      repo.write(files[0], "staged by git\n");
      repo.git({"add", "--", files[0]});
    }
    // Stat data as git records it for unchanged files (read-tree left none), and mostly an
    // index newer than every change; sometimes the changes look racily clean.
    if (chance(60)) repo.git({"update-index", "-q", "--refresh"});
    if (chance(80)) stamp_index(repo, 10);

    std::vector<std::string> paths;
    const int listed = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < listed; ++i) {
      switch (random() % 8) {
        case 0: paths.push_back("d/new.txt"); break;
        case 1: paths.push_back("d"); break;
        default: paths.push_back(files[random() % files.size()]); break;
      }
    }
    if (chance(10)) paths.push_back(paths.front());

    auto [fast, whole] = both_routes(repo, primed, paths);
    EXPECT_EQ(fast.answer, whole.answer);
    EXPECT_TRUE(fast.index == whole.index) << "the index files differ";
    EXPECT_NE(whole.route, KeptIndex::Route::in_place);
    (fast.route == KeptIndex::Route::in_place ? in_place : declined) += 1;
  }
  EXPECT_GE(in_place, kScenarios / 5);
  EXPECT_GE(declined, kScenarios / 5);
}

// libgit2 adds the files in turn, and filters each one by the attributes files as the index
// records them at that moment: an attributes file staged before a file changes how that file
// is filtered. Hashing every file against the index as it was would store another blob, so a
// list naming an attributes file is left to the parsed route.
TEST(RestageInPlace, AnAttributesFileAmongThePathsIsLeftToTheParsedRoute) {
  for (const char* attributes : {".gitattributes", "d/.gitattributes"}) {
    SCOPED_TRACE(attributes);
    TestRepo repo;
    repo.write(attributes, "*.txt text\n");
    repo.write("d/a.txt", "one\n");
    repo.commit_all("first");
    Primed primed(repo);
    repo.write(attributes, "# no rules\n");
    repo.write("d/a.txt", "one\r\ntwo\r\n");
    stamp_index(repo, 10);
    auto [fast, whole] = both_routes(repo, primed, {attributes, "d/a.txt"});
    EXPECT_NE(fast.route, KeptIndex::Route::in_place);
    EXPECT_EQ(fast.answer, "ok");
    EXPECT_TRUE(fast.index == whole.index) << "the index files differ";
    EXPECT_EQ(repo.git({"cat-file", "-p", ":d/a.txt"}), "one\r\ntwo\r\n");
  }
}

// With core.autocrlf, libgit2 leaves the line endings of a file alone when the index's copy
// of it holds a CR, looking the file up in the index the handle works on while it adds it:
// on the bytes route that is the index lent to the handle, which must hold the file's entry.
TEST(RestageInPlace, TheLineEndingCheckFindsTheFilesOwnEntry) {
  for (const char* setting : {"true", "input"}) {
    SCOPED_TRACE(setting);
    TestRepo repo;
    repo.write("a.txt", "one\r\n");
    repo.write("b.txt", "one\n");
    repo.commit_all("first");
    repo.git({"config", "core.autocrlf", setting});
    Primed primed(repo);
    repo.write("a.txt", "one\r\ntwo\r\n");
    repo.write("b.txt", "one\r\ntwo\r\n");
    stamp_index(repo, 10);
    auto [fast, whole] = both_routes(repo, primed, {"a.txt", "b.txt"});
    EXPECT_EQ(fast.route, KeptIndex::Route::in_place);
    EXPECT_TRUE(fast.index == whole.index) << "the index files differ";
    EXPECT_EQ(repo.git({"cat-file", "-p", ":a.txt"}), "one\r\ntwo\r\n");
    EXPECT_EQ(repo.git({"cat-file", "-p", ":b.txt"}), "one\ntwo\n");
  }
}

// Each thing the route does not handle, on its own: it declines and the parsed route answers.
TEST(RestageInPlace, DeclinesWhatItDoesNotHandle) {
  struct Case {
    const char* name;
    std::function<void(const TestRepo&)> arrange;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"a new file", [](const TestRepo& r) { r.write("new.txt", "n\n"); }, {"new.txt"}},
      {"a deleted file", [](const TestRepo& r) { r.remove("a.txt"); }, {"a.txt"}},
      {"a folder", [](const TestRepo&) {}, {"dir"}},
      {"an index of version 4",
       [](const TestRepo& r) { r.git({"update-index", "--index-version", "4"}); }, {"a.txt"}},
      {"an entry with extended flags",
       [](const TestRepo& r) { r.git({"update-index", "--skip-worktree", "dir/b.txt"}); }, {"a.txt"}},
      {"core.ignorecase on", [](const TestRepo& r) { r.git({"config", "core.ignorecase", "true"}); },
       {"a.txt"}},
      {"another entry racily clean",
       [](const TestRepo& r) {
         r.git({"update-index", "-q", "--refresh"});
         stamp_index(r, -100);
       },
       {"a.txt"}},
      {"a spoiled checksum",
       [](const TestRepo& r) {
         std::string bytes = r.read(".git/index");
         bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 1);
         vantrel::test::write_file(r.path() / ".git" / "index", bytes);
       },
       {"a.txt"}},
      {"a link where the file was",
       [](const TestRepo& r) {
         r.remove("a.txt");
         fs::create_symlink("dir/b.txt", r.path() / "a.txt");
       },
       {"a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("dir/b.txt", "b\n");
    repo.commit_all("first");
    Primed primed(repo);
    repo.write("a.txt", "changed\n");
    stamp_index(repo, 10);
    c.arrange(repo);
    auto [fast, whole] = both_routes(repo, primed, c.paths);
    EXPECT_NE(fast.route, KeptIndex::Route::in_place);
    EXPECT_EQ(fast.answer, whole.answer);
    EXPECT_TRUE(fast.index == whole.index);
  }
}

// A handle reads core.filemode once and adds files by it; the bytes route reads the file.
// When the configuration changes under a change, the bytes route steps aside for the parsed
// one, so that the entry is the one the handle's own adding gives (and, while the files still
// say what the handle holds, it is taken).
TEST(RestageInPlace, StepsAsideWhenTheConfigurationNoLongerSaysWhatTheHandleHolds) {
  for (const bool settings_stand : {false, true}) {
    TestRepo repo;
    repo.write("tool.sh", "one\n");
    repo.commit_all("first");
    Primed primed(repo);  // the handle has read core.filemode = true
    bool stand = settings_stand;
    primed.kept.settings_stand_while([&stand] { return stand; });
    repo.git({"config", "core.filemode", "false"});
    repo.write("tool.sh", "two\n");
    ASSERT_EQ(::chmod((repo.path() / "tool.sh").c_str(), 0755), 0);
    stamp_index(repo, 5);
    const Outcome outcome = stage_on(repo, primed.handle.get(), primed.kept, {"tool.sh"});
    ASSERT_EQ(outcome.answer, "ok");
    if (settings_stand) {
      EXPECT_EQ(outcome.route, KeptIndex::Route::in_place);
      EXPECT_EQ(repo.git({"ls-files", "-s", "tool.sh"}).substr(0, 6), "100644");
    } else {
      EXPECT_EQ(outcome.route, KeptIndex::Route::read);
      EXPECT_EQ(repo.git({"ls-files", "-s", "tool.sh"}).substr(0, 6), "100755");
    }
  }
}

}  // namespace
}  // namespace vantrel::git
