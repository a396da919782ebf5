/*
 * Runs stage_paths, unstage_paths and discard_paths on throwaway repositories and judges them by
 * git's status and by the bytes left on disk. In a status row the first letter compares the index
 * with HEAD and the second the working file with the index, so "M " is staged and " M" is not.
 * Tests of refused calls also check what the call leaves behind, since a valid path often stands
 * beside the bad one. The last test runs discard_paths against a thread that keeps swapping a
 * folder with a link.
 */
#include "git/change/staging.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "change_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/lock_file_text.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;

// HEAD, index and disk agree after this, so each status row a test sees later comes from its own
// changes or from the call under test.
void commit_two_files(const TestRepo& repo) {
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
}

// An empty list means the whole working folder, not nothing. Deletions are staged too, and
// new/c.txt is found inside a folder Git did not know.
TEST(StagePaths, EmptyListStagesNewChangedAndDeletedFiles) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  repo.remove("b.txt");
  repo.write("new/c.txt", "c\n");
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(stage_paths(handle.get(), {}));
  EXPECT_EQ(porcelain(repo), "M  a.txt\nD  b.txt\nA  new/c.txt\n");
}

// b.txt is no longer on disk, so naming it must stage its removal instead of failing on a missing
// file. The rows of a.txt and d.txt show that unlisted changes stay unstaged.
TEST(StagePaths, StagesListedFilesAndDeletionsOnly) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  repo.remove("b.txt");
  repo.write("c.txt", "c\n");
  repo.write("d.txt", "d\n");
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(stage_paths(handle.get(), {"b.txt", "c.txt"}));
  EXPECT_EQ(porcelain(repo), " M a.txt\nD  b.txt\nA  c.txt\n?? d.txt\n");
}

// With no HEAD to compare against, the new entry shows as added.
TEST(StagePaths, WorksInRepositoryWithoutCommits) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  auto handle = test::open_lg2(repo);
  ASSERT_TRUE(stage_paths(handle.get(), {"a.txt"}));
  EXPECT_EQ(porcelain(repo), "A  a.txt\n");
}

// a.txt stands first and could be staged on its own; its row stays " M" because a failure on a
// later path keeps the whole change from being written.
TEST(StagePaths, FailureLeavesIndexFileAsItWas) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  repo.write("folder/inner.txt", "x\n");
  auto handle = test::open_lg2(repo);

  // A folder cannot be added as one index entry.
  auto result = stage_paths(handle.get(), {"a.txt", "folder"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to stage 'folder': ")) << result.error();
  EXPECT_EQ(porcelain(repo), " M a.txt\n?? folder/inner.txt\n");
}

// The bad path comes second, so a.txt still being unstaged at the end shows that one refused path
// refuses the whole list.
TEST(StagePaths, RefusesUnsafePathsBeforeTouchingTheIndex) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  auto handle = test::open_lg2(repo);
  for (const std::string bad : {"../outside.txt", "/etc/passwd"}) {
    SCOPED_TRACE(bad);
    auto result = stage_paths(handle.get(), {"a.txt", bad});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Invalid path")) << result.error();
  }
  EXPECT_EQ(porcelain(repo), " M a.txt\n");
}

// A file whose name is not valid UTF-8 is listed with an empty name; staging the listed rows
// stages the others and passes over that row.
TEST(StagePaths, RowsWithoutAUsableNamePassOverOnlyThemselves) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  // In UTF-8 the byte e9 opens a three-byte sequence, which the '.' after it cannot continue, so
  // the name is invalid.
  repo.write("caf\xe9.txt", "latin-1 name\n");
  auto handle = test::open_lg2(repo);
  // A list holding just an empty name is not the empty list: it stages nothing, where {} would
  // stage everything.
  ASSERT_TRUE(stage_paths(handle.get(), {""}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  auto staged = stage_paths(handle.get(), {"", "a.txt", ""});
  // The empty names around a.txt neither fail the call nor turn it into staging everything; a.txt
  // alone is staged.
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\n");
}

// The index is read afresh for the change: a `git add` from a terminal after this handle
// first read the index is kept.
TEST(StagePaths, KeepsWhatAnotherGitProgramStagedMeanwhile) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  repo.write("b.txt", "changed too\n");
  auto handle = test::open_lg2(repo);
  // This is the index object that the repository handle shares. Reading it by force before the
  // outside git add makes its content in memory out of date when stage_paths runs.
  lg2::Index loaded;
  ASSERT_EQ(git_repository_index(lg2::out(loaded), handle.get()), 0);
  ASSERT_EQ(git_index_read(loaded.get(), 1), 0);
  repo.git({"add", "b.txt"});

  // Writing from the old copy in memory would put b.txt back to its committed entry, and its row
  // would turn from "M " to " M".
  ASSERT_TRUE(stage_paths(handle.get(), {"a.txt"}));
  EXPECT_EQ(porcelain(repo), "M  a.txt\nM  b.txt\n");
  // Unstaging has to keep the other program's entry in the same way: a.txt goes back, b.txt stays
  // staged.
  ASSERT_TRUE(unstage_paths(handle.get(), {"a.txt"}));
  EXPECT_EQ(porcelain(repo), " M a.txt\nM  b.txt\n");
}

// An index.lock left by another or a stopped Git program: the call names it, says when it
// may go, leaves it in place and changes nothing.
TEST(StagePaths, AHeldIndexLockIsNamedAndLeftInPlace) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  // With a.txt staged and b.txt merely changed, each of the three calls below has something to
  // write, so none can succeed by having nothing to do.
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "changed\n");
  const auto lock = repo.path() / ".git" / "index.lock";
  vantrel::test::write_file(lock, "");
  auto handle = test::open_lg2(repo);
  const std::pair<const char*, std::function<Status()>> calls[] = {
      {"stage", [&] { return stage_paths(handle.get(), {"b.txt"}); }},
      {"stage all", [&] { return stage_paths(handle.get(), {}); }},
      {"unstage", [&] { return unstage_paths(handle.get(), {"a.txt"}); }},
  };
  for (const auto& [name, call] : calls) {
    auto result = call();
    ASSERT_FALSE(result) << name;
    EXPECT_NE(result.error().find("the lock file '" + lock.string() + "' exists"),
              std::string::npos) << name << ": " << result.error();
    EXPECT_NE(result.error().find("Once no Git program is running, remove that file"),
              std::string::npos) << name << ": " << result.error();
    EXPECT_TRUE(std::filesystem::exists(lock)) << name;
  }
  // The test clears the lock itself, as the calls must leave it. The status then shows both files
  // as they were before the first call.
  std::filesystem::remove(lock);
  EXPECT_EQ(porcelain(repo), "M  a.txt\n M b.txt\n");
}

// Opening a pipe for reading normally waits until someone opens it for writing. Nobody does so
// here, so a plain open would hang the test; the file type has to be checked without such a wait.
TEST(StagePaths, RefusesPipeInsteadOfBlockingOnIt) {
  TestRepo repo;
  commit_two_files(repo);
  ASSERT_EQ(::mkfifo((repo.path() / "pipe").c_str(), 0600), 0);
  auto handle = test::open_lg2(repo);
  auto result = stage_paths(handle.get(), {"pipe"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to stage 'pipe': not a regular file");
}

// a.txt is in HEAD and gets its HEAD entry back; new.txt is not, so its entry is removed and the
// file becomes untracked. Neither file on disk changes.
TEST(UnstagePaths, PutsHeadStateBackAndKeepsWorkingFiles) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  repo.write("new.txt", "new\n");
  repo.git({"add", "-A"});
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(unstage_paths(handle.get(), {"a.txt", "new.txt"}));
  EXPECT_EQ(porcelain(repo), " M a.txt\n?? new.txt\n");
  EXPECT_EQ(repo.read("a.txt"), "changed\n");
}

// Without a HEAD there is no entry to put back, so unstaging means removing the entry. A path that
// the index does not have is passed over without an error.
TEST(UnstagePaths, WithoutCommitsRemovesListedPathsFromIndex) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git({"add", "-A"});
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(unstage_paths(handle.get(), {"a.txt", "not-in-index.txt"}));
  EXPECT_EQ(porcelain(repo), "A  b.txt\n?? a.txt\n");
}

// Read as a pattern, "*.txt" would match b.txt too and unstage it; its row must stay "M ".
TEST(UnstagePaths, NamesArePathsNotPatterns) {
  TestRepo repo;
  repo.write("*.txt", "star\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  repo.write("*.txt", "star changed\n");
  repo.write("b.txt", "b staged\n");
  repo.git({"add", "-A"});
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(unstage_paths(handle.get(), {"*.txt"}));
  EXPECT_EQ(porcelain(repo), " M *.txt\nM  b.txt\n");
}

// "sub dirt.txt" begins with the same letters as the folder "sub dir" but does not lie in it, so
// it must stay staged: the match has to end at a folder boundary. Below the folder, x.txt returns
// to its HEAD entry and new.txt, unknown to HEAD, becomes untracked.
TEST(UnstagePaths, ConflictedFileAndFolderRowAsAResetDoes) {
  TestRepo repo;
  repo.write("sub dir/x.txt", "x\n");
  repo.write("sub dirt.txt", "t\n");
  test::make_conflicted_merge(repo);  // a.txt conflicted
  repo.write("sub dir/x.txt", "x changed\n");
  repo.write("sub dir/new.txt", "new\n");
  repo.write("sub dirt.txt", "t changed\n");
  repo.git({"add", "--", "sub dir", "sub dirt.txt"});
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(unstage_paths(handle.get(), {"a.txt", "sub dir"}));
  // The conflict entries are gone with the stage-0 entry: HEAD's copy, and a tree can be written.
  EXPECT_EQ(repo.git({"ls-files", "--stage", "--", "a.txt"}).substr(0, 7), "100644 ");
  EXPECT_EQ(test::run_git_status(repo.path(), {"write-tree"}), 0);
  EXPECT_EQ(porcelain(repo), " M a.txt\n M \"sub dir/x.txt\"\nM  \"sub dirt.txt\"\n?? \"sub dir/new.txt\"\n");
}

// The folder is named with a slash at its end here, and files at both depths lose their entries.
// "sub dirt.txt" again guards against matching by bare prefix.
TEST(UnstagePaths, WithoutCommitsAFolderRowUnstagesTheFilesBelowIt) {
  TestRepo repo;
  repo.write("sub dir/a.txt", "a\n");
  repo.write("sub dir/deeper/b.txt", "b\n");
  repo.write("sub dirt.txt", "t\n");
  repo.git({"add", "-A"});
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(unstage_paths(handle.get(), {"sub dir/"}));
  EXPECT_EQ(porcelain(repo), "A  \"sub dirt.txt\"\n?? \"sub dir/a.txt\"\n?? \"sub dir/deeper/b.txt\"\n");
}

TEST(DiscardPaths, CasesOfOneRequestedPath) {
  // One row of the table: prepare runs on a fresh repository with two committed files, then path
  // alone is discarded, and the count and status are compared.
  struct Case {
    std::string name;
    std::function<void(const TestRepo&)> prepare;
    std::string path;
    // Counts requested paths that were dealt with, not files that changed: the unchanged b.txt
    // still gives 1.
    std::uint64_t count;
    std::string status_after;
  };
  const std::vector<Case> cases = {
      {"new file", [](const TestRepo& r) { r.write("new.txt", "n\n"); }, "new.txt", 1, ""},
      {"new file in a new folder",
       [](const TestRepo& r) {
         // Two new files share the folder, to show that discarding one leaves the other and does
         // not clear the folder.
         r.write("fresh/one.txt", "1\n");
         r.write("fresh/two.txt", "2\n");
       },
       "fresh/one.txt", 1, "?? fresh/two.txt\n"},
      {"modified file", [](const TestRepo& r) { r.write("a.txt", "changed\n"); }, "a.txt", 1, ""},
      {"staged and modified again",
       [](const TestRepo& r) {
         // Index and disk now hold different changes. Both must return to HEAD; restoring from the
         // index would leave "staged" behind.
         r.write("a.txt", "staged\n");
         r.git({"add", "a.txt"});
         r.write("a.txt", "again\n");
       },
       "a.txt", 1, ""},
      {"deleted file", [](const TestRepo& r) { r.remove("a.txt"); }, "a.txt", 1, ""},
      {"staged new file stays on disk untracked",
       [](const TestRepo& r) {
         // HEAD has no copy of this file, so discarding drops the staged entry and keeps the
         // content on disk. An untracked file, as in the first case, is deleted.
         r.write("added.txt", "x\n");
         r.git({"add", "added.txt"});
       },
       "added.txt", 1, "?? added.txt\n"},
      {"unchanged file", [](const TestRepo&) {}, "b.txt", 1, ""},
      {"staged deletion with the file back",
       [](const TestRepo& r) {
         // The index no longer has a.txt, so the copy on disk counts as untracked: that copy is
         // deleted, while the staged deletion stays.
         r.git({"rm", "-q", "--cached", "a.txt"});
       },
       "a.txt", 1, "D  a.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
  commit_two_files(repo);
    c.prepare(repo);
    auto handle = test::open_lg2(repo);
    auto count = discard_paths(handle.get(), {c.path});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, c.count);
    EXPECT_EQ(porcelain(repo), c.status_after);
  }
}

// A file of the user's where Git has a folder is left alone, and the refusal says what is in
// the way instead of naming a link that is not there.
TEST(DiscardPaths, AFileWhereGitHasAFolderIsNamedAndKept) {
  TestRepo repo;
  repo.write("d/y.txt", "y\n");
  repo.commit_all("first");
  repo.remove("d/y.txt");
  // The emptied folder has to go before a file can take the name "d".
  std::filesystem::remove(repo.path() / "d");
  repo.write("d", "mine\n");
  auto handle = test::open_lg2(repo);
  auto result = discard_paths(handle.get(), {"d/y.txt"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to discard changes: Invalid path 'd/y.txt': 'd' is not a folder");
  EXPECT_EQ(test::read_file(repo.path() / "d"), "mine\n");
}

// One call takes two routes: the untracked fresh/only.txt is deleted, and a.txt is restored from
// HEAD.
TEST(DiscardPaths, RestoresHeadContentAndKeepsTheFolderOfDeletedNewFile) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  repo.write("fresh/only.txt", "1\n");
  auto handle = test::open_lg2(repo);
  auto count = discard_paths(handle.get(), {"a.txt", "fresh/only.txt", "gone.txt"});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 3u);  // "gone.txt" is no untracked file, so it goes to the checkout
  EXPECT_EQ(repo.read("a.txt"), "a\n");
  // Git's status does not show empty folders, so this can be seen only on disk.
  EXPECT_TRUE(std::filesystem::is_directory(repo.path() / "fresh"));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "fresh/only.txt"));
}

// As a pattern "*.txt" would also reach b.txt and the staged c.txt; a count of 1 and their
// unchanged rows show that it is taken as a plain name.
TEST(DiscardPaths, NamesArePathsNotPatterns) {
  TestRepo repo;
  repo.write("*.txt", "star\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  repo.write("*.txt", "star changed\n");
  repo.write("b.txt", "b changed\n");
  repo.write("c.txt", "c staged\n");
  repo.git({"add", "c.txt"});
  auto handle = test::open_lg2(repo);

  auto count = discard_paths(handle.get(), {"*.txt"});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(repo.read("*.txt"), "star\n");
  EXPECT_EQ(repo.read("b.txt"), "b changed\n");
  EXPECT_EQ(porcelain(repo), " M b.txt\nA  c.txt\n");
}

// new.txt could be deleted and stands before the bad path. That it survives shows that the whole
// list is checked before the first deletion.
TEST(DiscardPaths, RefusesEmptyAndEscapingPathsBeforeDeletingAnything) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "changed\n");
  repo.write("new.txt", "n\n");
  auto handle = test::open_lg2(repo);
  // "sub/../../x" starts inside but climbs out: "sub/.." is the working folder itself, and the
  // next ".." leaves it. The empty name is refused here, while stage_paths passes over it.
  for (const std::string bad : {"", "../a.txt", "sub/../../x"}) {
    SCOPED_TRACE(bad);
    auto result = discard_paths(handle.get(), {"new.txt", bad});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Invalid path")) << result.error();
  }
  EXPECT_EQ(porcelain(repo), " M a.txt\n?? new.txt\n");
}

// The call succeeds yet deletes nothing: an untracked entry that is a folder must not be removed
// with its content, which here would be another repository.
TEST(DiscardPaths, UntrackedFolderNamedAsPathIsNotEmptied) {
  TestRepo repo;
  commit_two_files(repo);
  TestRepo nested;  // a repository inside the working folder shows as one untracked entry
  nested.write("keep.txt", "keep\n");
  // A rename works only within one file system, so both fixtures have to lie on the same one.
  std::filesystem::rename(nested.path(), repo.path() / "inner");
  auto handle = test::open_lg2(repo);
  auto result = discard_paths(handle.get(), {"inner/"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(repo.read("inner/keep.txt"), "keep\n");
  std::filesystem::create_directories(nested.path());  // for the fixture's clean-up
}

// A discard is not all or nothing: untracked files are deleted first, then the restore fails for
// want of a HEAD. An error therefore does not mean that nothing changed; new.txt is gone although
// the call failed.
TEST(DiscardPaths, WithoutCommitsFailsAfterDeletingRequestedUntrackedFiles) {
  TestRepo repo;
  repo.write("staged.txt", "s\n");
  repo.git({"add", "staged.txt"});
  repo.write("new.txt", "n\n");
  auto handle = test::open_lg2(repo);
  auto result = discard_paths(handle.get(), {"new.txt", "staged.txt"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to discard changes: ")) << result.error();
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "new.txt"));
  EXPECT_EQ(repo.read("staged.txt"), "s\n");
}

// Discarding a staged change unstages it first. While another program holds the index lock
// that cannot be done, so the discard is refused before any file is deleted or written, rather
// than restoring the working file and leaving the staged change behind as if all were done.
TEST(DiscardPaths, AHeldIndexLockIsNamedAndNothingIsDiscarded) {
  TestRepo repo;
  commit_two_files(repo);
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "staged and then edited\n");
  repo.write("new.txt", "n\n");
  const std::filesystem::path lock = repo.path() / ".git/index.lock";
  test::write_file(lock, "");
  auto handle = test::open_lg2(repo);

  // new.txt is untracked and could be deleted without the index, but it must stay as well, because
  // the lock refuses the request as a whole.
  auto result = discard_paths(handle.get(), {"new.txt", "a.txt"});
  ASSERT_FALSE(result) << *result;
  EXPECT_EQ(result.error(), "Cannot discard changes: " + existing_lock_file_text(lock.string()) +
                                "; nothing was changed.");
  EXPECT_EQ(repo.read("a.txt"), "staged and then edited\n");
  EXPECT_EQ(repo.read("new.txt"), "n\n");
  std::filesystem::remove(lock);
  // "MM" shows both layers of a.txt intact: the staged change and the later edit.
  EXPECT_EQ(porcelain(repo), "MM a.txt\n?? new.txt\n");
}

// A bare repository has no files to restore, so the call fails with a fixed text, whatever path is
// named.
TEST(DiscardPaths, BareRepositoryHasNoWorkingDirectory) {
  test::BareRepo bare;
  auto handle = test::open_lg2(bare.path());
  auto result = discard_paths(handle.get(), {"a.txt"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No working directory");
}

}  // namespace
}  // namespace vantrel::git

namespace vantrel::git {
namespace {

// HEAD's side of the merge is "ours". The empty status shows that the conflict entries are gone
// too, not just the conflicted text on disk.
TEST(DiscardPaths, ConflictedFileReturnsToHead) {
  test::TestRepo repo;
  test::make_conflicted_merge(repo);
  auto handle = test::open_lg2(repo);

  auto count = discard_paths(handle.get(), {"a.txt"});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(repo.read("a.txt"), "ours\n");
  EXPECT_EQ(test::porcelain(repo), "");
}

}  // namespace
}  // namespace vantrel::git

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// Swaps two entries of a folder over and over (rename-exchange), until stopped.
class SwapLoop {
 public:
  SwapLoop(const fs::path& a, const fs::path& b)
      : thread_([this, a, b] {
          while (!stop_.load()) {
            // The exchange is one atomic step, so both names exist at any moment and the call
            // under test meets either the folder or the link, not a gap. A failed exchange is not
            // counted and is tried again.
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
              swaps_.fetch_add(1);
            }
          }
        }) {}
  // Joins the thread even when a test leaves the scope early; destroying a std::thread that is
  // still joinable would end the program.
  ~SwapLoop() { stop(); }
  // Waits until the first swap has happened, so that the call under test runs amid them.
  void wait_until_swapping() const {
    while (swaps_.load() == 0 && !stop_.load()) std::this_thread::yield();
  }
  // Stops the loop; gives how many swaps it made.
  long stop() {
    stop_.store(true);
    // stop() may run twice, once from the test and once from the destructor; the second time there
    // is nothing left to join.
    if (thread_.joinable()) thread_.join();
    return swaps_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  // Declared last because members are built in this order: the thread starts at once and uses
  // stop_ and swaps_, which must exist by then.
  std::thread thread_;
};

// A tracked folder swapped with a link to an outside folder while discard writes and removes
// its files: every write and removal opens the folders on the way without following a link, so
// the swap makes the call fail or land inside; the outside folder never changes.
TEST(DiscardPaths, AFolderSwappedForALinkMidwayNeverLetsAWriteOrRemovalOut) {
  constexpr int kTracked = 40;
  constexpr int kUntracked = 20;
  constexpr int kTries = 10;
  auto name = [](const char* prefix, int i) { return std::string(prefix) + std::to_string(i); };
  test::TempDir outside;
  // The outside files carry the same names as those in "dir", so a write or removal that followed
  // the link would hit a real file and be seen.
  for (int i = 0; i < kTracked; ++i) test::write_file(outside / name("f", i), "outside\n");
  for (int i = 0; i < kUntracked; ++i) test::write_file(outside / name("u", i), "outside\n");
  // Maps names to contents, so a changed, removed or added file outside makes the maps unequal.
  auto outside_files = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(outside.path())) {
      found[entry.path().filename()] = test::read_file(entry.path());
    }
    return found;
  };
  const auto before = outside_files();

  TestRepo repo;
  for (int i = 0; i < kTracked; ++i) repo.write("dir/" + name("f", i), "tracked\n");
  repo.commit_all("dir");
  auto handle = test::open_lg2(repo);
  std::vector<std::string> paths;
  for (int i = 0; i < kTracked; ++i) paths.push_back("dir/" + name("f", i));
  for (int i = 0; i < kUntracked; ++i) paths.push_back("dir/" + name("u", i));

  int answered = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE(attempt);
    // A real folder "dir" and a link "swap" to the outside folder, whatever the try before left.
    for (const char* entry : {"dir", "swap"}) {
      const fs::path path = repo.path() / entry;
      // After an odd number of swaps "dir" is the link. It has to go before the files are written
      // again, or the test itself would write through it into the outside folder.
      if (fs::is_symlink(fs::symlink_status(path))) fs::remove(path);
    }
    // Whatever is still here is the real folder from an odd number of swaps; "dir" is then made
    // anew below.
    fs::remove_all(repo.path() / "swap");
    fs::create_directories(repo.path() / "dir");
    for (int i = 0; i < kTracked; ++i) repo.write("dir/" + name("f", i), "changed\n");
    for (int i = 0; i < kUntracked; ++i) repo.write("dir/" + name("u", i), "untracked\n");
    fs::create_symlink(outside.path(), repo.path() / "swap");
    {
      // The inner scope ends the loop before the outside files are compared and before the next
      // try sets up its folders.
      SwapLoop loop(repo.path() / "dir", repo.path() / "swap");
      loop.wait_until_swapping();
      (void)discard_paths(handle.get(), paths);
      // Success and failure both count as an answer, since a swap may rightly make the call fail;
      // what matters is the state of the outside folder.
      ++answered;
      // The wait vouches for one swap; a count above 1 shows that the swapping went on beyond it.
      EXPECT_GT(loop.stop(), 1);
    }
    EXPECT_EQ(outside_files(), before);
  }
  EXPECT_EQ(answered, kTries);
}

}  // namespace
}  // namespace vantrel::git
