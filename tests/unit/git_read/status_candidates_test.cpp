/*
 * Holds a narrowed status scan to the rows of one libgit2 scan of everything. Tests build a
 * throwaway repository, change it on disk or through git, and only then open a handle, so that the
 * handle reads the finished state. In the table-driven tests status_candidates names the paths
 * that may differ, scan_candidates looks at just those, and the rows, flattened to text, must
 * equal the whole scan's. Most of the work lies in two tables, one of changes to ordinary files
 * and one of states of a tracked repository. Files are backdated before the commit, as otherwise
 * their fresh times would make unchanged files doubtful.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "git/status/status.hpp"
#include "git/status/status_cache.hpp"
#include "git/status/status_candidates.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

// Flattens rows so that a single comparison covers paths, states, staging and order. An unstaged
// row gives "a/b modified" and a staged one "a/b modified staged", each ending in a newline.
std::string text(const std::vector<git::FileChange>& rows) {
  std::string all;
  for (const auto& row : rows) all += row.path + " " + row.status + (row.staged ? " staged\n" : "\n");
  return all;
}

// An error becomes text as well, so a scan that fails matches only another that fails with the
// same message, and never an empty status.
std::string text(const Result<std::vector<git::StatusEntry>>& entries) {
  if (!entries) return "error: " + entries.error();
  std::string all;
  for (const auto& entry : *entries) all += text(entry.rows);
  return all;
}

// One libgit2 scan of everything: what every other way must give.
std::string whole_scan(git_repository* repo) { return text(git::scan_status_paths(repo, {})); }

// The candidates scanned as a status scans them: against an index holding only their entries,
// which must be built wherever the candidates can be told.
std::string candidate_scan(git_repository* repo, const git::StatusCandidates& candidates) {
  // Without candidates there are no rows to expect. Returning here also skips the check on
  // own_index, which no scan would have set.
  if (candidates.paths.empty()) return "";
  bool own_index = false;
  // HEAD is compared with the index only when the candidates report something staged. Otherwise
  // the scan covers just index against working tree, so a staged change missed by the candidates
  // shows up as a missing row.
  auto entries = git::scan_candidates(
      repo, candidates,
      candidates.staged ? GIT_STATUS_SHOW_INDEX_AND_WORKDIR : GIT_STATUS_SHOW_WORKDIR_ONLY,
      own_index);
  EXPECT_TRUE(own_index) << "scanned against the whole index";
  return text(entries);
}

// Sets the modification time (and access time) of `path` to `when`.
void set_time(const fs::path& path, const timespec& when) {
  // The first element is the access time and the second the modification time. AT_SYMLINK_NOFOLLOW
  // stamps a link itself instead of its target.
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

timespec modified_at(const fs::path& path) {
  // Zeroed so that a failed lstat yields time 0 and not garbage. The check is an EXPECT because
  // gtest's ASSERT macros can't be used in a function that returns a value.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mtim;
}

// Backdates every file and link below `root` except inside .git, so that the index written
// next is newer than all of them and vouches for their stat data.
void backdate(const fs::path& root) {
  // One hour is far more than any file system's time granularity. A file whose time is not older
  // than the index can't be cleared by stat data alone and would have to be read.
  timespec past[2];
  ::clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= 3600;
  past[1] = past[0];
  // The iterator is written out because disable_recursion_pending must be called on it, which a
  // range-based for would hide. Folders are stamped too; stamping what they hold afterwards
  // doesn't alter their own modification time.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, it->path().c_str(), past, AT_SYMLINK_NOFOLLOW), 0);
  }
}

// A committed tree with names whose order is easy to get wrong: '-' and '.' sort before '/',
// capitals before small letters, a folder name that starts another, spaces and non-ASCII.
void make_tree(const TestRepo& repo) {
  // The last but two name is written as two literals because a hex escape swallows every hex digit
  // after it: without the break, the "d" would become part of the escape before it.
  for (const char* file : {"a-b/x", "a/b", "a/b-c", "a/b.c", "a/c/d", "a.b", "a0", "ab/c", "A/x",
                           "dir with space/f", "d/e/f", "d/e2", "top.txt", "z/deep/er/file",
                           "\xc3\xbcn\xc3\xaf/c\xc3\xb6" "d\xc3\xa9", "gone/one", "gone/sub/two"}) {
    repo.write(file, "one\n");
  }
  repo.write(".gitignore", "build/\n*.log\n");
  repo.write("sub/.gitignore", "*.tmp\n!keep.tmp\n");
  repo.write("sub/tracked", "t\n");
  fs::create_symlink("top.txt", repo.path() / "link");
  // Must come after the last write and before the commit, which writes the index. Any file a case
  // rewrites later gets a current time and so stands out from the rest.
  backdate(repo.path());
  repo.commit_all("first");
}

// One row of the table: a change made to the committed tree of make_tree, before the repository is
// opened for reading.
struct Case {
  std::string name;
  std::function<void(const TestRepo&)> change;
  bool decidable = true;  // false: only a full scan can tell
};

const Case kCases[] = {
    {"nothing changed", [](const TestRepo&) {}},
    {"files changed at the top and deep down, names that sort around '/'",
     [](const TestRepo& repo) {
       // In byte order these run "A/x", "a-b/x", "a.b", "a/b", "a0": the digit 0 comes directly
       // after '/', so "a0" follows everything inside folder "a". A walk that sorts "a" as a plain
       // name instead of as "a/" would pair disk and index entries wrongly.
       for (const char* file : {"a/b", "a.b", "a-b/x", "a0", "A/x", "z/deep/er/file", "top.txt",
                                "\xc3\xbcn\xc3\xaf/c\xc3\xb6" "d\xc3\xa9"}) {
         repo.write(file, "two\n");
       }
     }},
    {"untracked files beside tracked names and in new folders",
     [](const TestRepo& repo) {
       for (const char* file : {"a-c", "a/b-d", "a/c-", "a/c/d2", "a.c", "new dir/x/y", "z/new",
                                "dir with space/g", "\xc3\xbcn\xc3\xaf/new"}) {
         repo.write(file, "u\n");
       }
       // Folders with no file at any depth. Git records files and not folders, so there is no
       // content here to list.
       fs::create_directories(repo.path() / "empty/inner");
     }},
    {"ignored folders and files, nested ignore rules",
     [](const TestRepo& repo) {
       // The top rules cover build/ and both .log files. The rules in sub cover a.tmp and, one
       // level further down, deep/b.tmp, while "!keep.tmp" takes keep.tmp back in and u.txt
       // matches nothing, so those two are left as untracked.
       for (const char* file : {"build/out.o", "build/deep/x", "x.log", "a/y.log", "sub/a.tmp",
                                "sub/keep.tmp", "sub/deep/b.tmp", "sub/u.txt"}) {
         repo.write(file, "i\n");
       }
     }},
    {"tracked files and folders deleted",
     [](const TestRepo& repo) {
       // Three shapes of deletion: a whole folder with a subfolder, the only file of d/e, and one
       // file among siblings that remain.
       fs::remove_all(repo.path() / "gone");
       repo.remove("d/e/f");
       repo.remove("a/b-c");
     }},
    {"content the same, times new", [](const TestRepo& repo) { repo.write("d/e2", "one\n"); }},
    {"a link retargeted and a file made executable",
     [](const TestRepo& repo) {
       // The old link has to go first, since create_symlink fails on an existing name. Git stores
       // a link's target as its content, and for a0 only the executable bit differs.
       fs::remove(repo.path() / "link");
       fs::create_symlink("a.b", repo.path() / "link");
       fs::permissions(repo.path() / "a0", fs::perms::owner_exec, fs::perm_options::add);
     }},
    {"a repository inside the tree",
     [](const TestRepo& repo) {
       repo.write("inner/file", "x\n");
       test::run_git(repo.path() / "inner", {"init", "-q"});
     }},
    {"a repository made in a tracked folder, beside an untracked folder",
     [](const TestRepo& repo) {
       test::run_git(repo.path() / "d", {"init", "-q"});
       repo.write("d/new/u", "u\n");
     }},
    {"a version 4 index with entries whose flags look past their stat data",
     [](const TestRepo& repo) {
       // Version 4 stores each path as a difference from the one before it, so a reader must
       // follow all entries in order. The -N entry carries extended flags, which lengthen it. The
       // two update-index flags tell git to take the file as unchanged whatever the disk says, and
       // a/b is an ordinary change beside them.
       repo.git({"update-index", "--index-version", "4"});
       repo.write("later", "l\n");
       repo.git({"add", "-N", "later"});
       repo.git({"update-index", "--assume-unchanged", "a.b"});
       repo.write("a.b", "changed under the flag\n");
       repo.git({"update-index", "--skip-worktree", "top.txt"});
       repo.remove("top.txt");
       repo.write("a/b", "two\n");
     }},
    {"content rewritten in the index's own tick, the same size, change times not trusted",
     [](const TestRepo& repo) {
       // Only the content tells: git and libgit2 read a file whose time is not older than the
       // index, where the stat data alone would say unchanged.
       repo.git({"config", "core.trustctime", "false"});
       // The old and new content are both 4 bytes, and the recorded time is put back after the
       // write, so size and modification time match the index entry. The index's own time is set
       // last, to the same value, which leaves the file not older than the index.
       const timespec recorded = modified_at(repo.path() / "a/b");
       repo.write("a/b", "owt\n");
       set_time(repo.path() / "a/b", recorded);
       set_time(repo.path() / ".git/index", recorded);
     }},
    {"attributes held only by the index decide whether a file changed",
     [](const TestRepo& repo) {
       // With "text", the CRLF file is stored with LF: a rewrite of the same text is no change,
       // as libgit2 reads the attributes from the index when the working file is gone.
       repo.write("a/.gitattributes", "b.c text\n");
       repo.write("a/b.c", "one\r\n");
       repo.git({"add", "a/.gitattributes", "a/b.c"});
       repo.git({"commit", "-qm", "attributes"});
       repo.remove("a/.gitattributes");
       // The file is rewritten with the same 5 bytes, then given a time 10 seconds before its old
       // one. The mismatch with the index entry forces a content comparison, which comes out equal
       // only if the line ending is converted first.
       const timespec written = modified_at(repo.path() / "a/b.c");
       repo.write("a/b.c", "one\r\n");
       set_time(repo.path() / "a/b.c", {written.tv_sec - 10, written.tv_nsec});
     }},
    {"a staged rename across folders",
     [](const TestRepo& repo) { repo.git({"mv", "a/c/d", "z/moved"}); }},
    {"staged changes, one changed again, a staged deletion and a new staged file",
     [](const TestRepo& repo) {
       // a-b/x is staged and then written again, so it differs both between HEAD and index and
       // between index and disk. git rm takes top.txt out of both index and disk.
       repo.write("a.b", "staged\n");
       repo.write("a-b/x", "staged\n");
       repo.write("new/staged", "n\n");
       repo.git({"add", "a.b", "a-b/x", "new/staged"});
       repo.write("a-b/x", "and changed again\n");
       repo.git({"rm", "-q", "top.txt"});
     }},
    {"a staged file that became a folder",
     [](const TestRepo& repo) {
       // Here git rm also drops a0 from the index, so index and disk agree that a0 is a folder.
       // That makes the case decidable, unlike the later one where the index still has a0 as a
       // file.
       repo.git({"rm", "-q", "a0"});
       repo.write("a0/inside", "x\n");
       repo.git({"add", "a0/inside"});
     }},
    {"tracked repositories (one in .gitmodules): changed inside, a new commit, not checked out",
     [](const TestRepo& repo) {
       // Adding a folder that is a repository records its current commit as a single index entry.
       // All three are committed in the outer repository before anything inside them changes, and
       // .gitmodules names only sub/moved.
       for (const char* inner : {"a/inner", "sub/moved", "gone/empty"}) {
         repo.write(std::string(inner) + "/f", "1\n");
         test::run_git(repo.path() / inner, {"init", "-q"});
         test::run_git(repo.path() / inner, {"add", "f"});
         test::run_git(repo.path() / inner, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "1"});
         repo.git({"add", inner});
       }
       repo.write(".gitmodules", "[submodule \"m\"]\n\tpath = sub/moved\n\turl = ./m\n");
       repo.git({"add", ".gitmodules"});
       repo.git({"commit", "-qm", "repositories inside"});
       repo.write("a/inner/f", "2\n");
       test::run_git(repo.path() / "sub/moved",
                     {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "2", "--allow-empty"});
       // Recreating the folder empty leaves the state of a repository not checked out, instead of
       // a deleted entry.
       fs::remove_all(repo.path() / "gone/empty");
       fs::create_directories(repo.path() / "gone/empty");
     }},
    {"a tracked folder replaced by a file",
     [](const TestRepo& repo) {
       // The index still holds a/c/d while a/c is now a file. In this and the next two cases index
       // and disk disagree on whether a name is a folder, and status_candidates must return no
       // value.
       fs::remove_all(repo.path() / "a/c");
       repo.write("a/c", "file now\n");
     }, false},
    {"a tracked folder replaced by a link",
     [](const TestRepo& repo) {
       fs::remove_all(repo.path() / "d/e");
       // The target is relative to d, so d/e leads to the tracked folder z. Following the link
       // would make the walk enter a folder under a second name.
       fs::create_symlink("../z", repo.path() / "d/e");
     }, false},
    {"a tracked file replaced by a folder",
     [](const TestRepo& repo) {
       repo.remove("a0");
       repo.write("a0/inside", "x\n");
     }, false},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it, a failure would print the object's raw bytes.
void PrintTo(const Case& each, std::ostream* out) { *out << each.name; }

class StatusCandidatesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

// Also demands that the candidates can be told exactly when the case says so, and that the number
// of threads makes no difference to the rows.
TEST_P(StatusCandidatesTest, ScanningTheCandidatesGivesWhatAWholeScanGives) {
  TestRepo repo;
  make_tree(repo);
  SCOPED_TRACE(GetParam().name);
  GetParam().change(repo);
  auto handle = test::open_fixture(repo.path());
  const std::string expected = whole_scan(handle.get());
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    auto candidates = git::status_candidates(handle.get(), threads);
    ASSERT_EQ(candidates.has_value(), GetParam().decidable);
    if (candidates) {
      EXPECT_EQ(candidate_scan(handle.get(), *candidates), expected);
    }
  }
  // Runs for the undecidable cases too: scan_status_entries must give the full rows even where
  // status_candidates gives no answer.
  EXPECT_EQ(text(git::scan_status_entries(handle.get())), expected);
}

// Test names may hold only letters, digits and underscores, so the position in the table serves as
// name. Inserting a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Trees, StatusCandidatesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A tracked repository "mod" named in .gitmodules, with a second commit that its index entry
// does not point at, and another checked-out repository "other" beside it.
void make_tracked_repository(const TestRepo& repo) {
  make_tree(repo);
  for (const char* inner : {"mod", "other"}) {
    repo.write(std::string(inner) + "/f", "1\n");
    test::run_git(repo.path() / inner, {"init", "-q"});
    test::run_git(repo.path() / inner, {"add", "f"});
    test::run_git(repo.path() / inner, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "1"});
    repo.git({"add", inner});
  }
  // Made after git add recorded the first commit, so the HEAD of "other" is ahead of its index
  // entry. No case touches this, which keeps at least one candidate in every run.
  test::run_git(repo.path() / "other",
                {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "2", "--allow-empty"});
  repo.write(".gitmodules", "[submodule \"mod\"]\n\tpath = mod\n\turl = ./mod\n");
  repo.git({"add", ".gitmodules"});
  // Commits the index as it stands. With -a, git would also record the second commit of "other"
  // and the difference would vanish.
  repo.git({"commit", "-qm", "repositories inside"});
}

// The tracked repository's folder as a submodule never checked out leaves it: nothing but
// what it held besides its `.git`.
void never_checked_out(const TestRepo& repo) { fs::remove_all(repo.path() / "mod/.git"); }

// A state of "mod" applied after make_tracked_repository. A false left_out does not mean that
// "mod" has changed, only that it must be among the candidates; the clean checkout is such a case.
struct RepositoryCase {
  std::string name;
  std::function<void(const TestRepo&)> change;
  bool left_out;  // "mod" is known unmodified without libgit2
};

const RepositoryCase kRepositoryCases[] = {
    {"never checked out, an empty folder",
     [](const TestRepo& repo) {
       fs::remove_all(repo.path() / "mod");
       fs::create_directories(repo.path() / "mod");
     }, true},
    {"never checked out, a folder holding files and folders",
     [](const TestRepo& repo) {
       never_checked_out(repo);
       repo.write("mod/deeper/g", "g\n");
     }, true},
    {"never checked out, set to be ignored", [](const TestRepo& repo) {
       never_checked_out(repo);
       // Rewriting .gitmodules also changes a tracked file, so that file has a row of its own
       // whatever becomes of "mod".
       repo.write(".gitmodules", "[submodule \"mod\"]\n\tpath = mod\n\tignore = all\n");
     }, true},
    {"never checked out, no .gitmodules", [](const TestRepo& repo) {
       never_checked_out(repo);
       repo.remove(".gitmodules");
     }, true},
    {"checked out, clean", [](const TestRepo&) {}, false},
    {"checked out at another commit",
     [](const TestRepo& repo) {
       test::run_git(repo.path() / "mod",
                     {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "2", "--allow-empty"});
     }, false},
    {"checked out, changed inside", [](const TestRepo& repo) { repo.write("mod/f", "2\n"); }, false},
    {"checked out, an untracked file inside", [](const TestRepo& repo) { repo.write("mod/new", "n\n"); }, false},
    {".git an empty folder", [](const TestRepo& repo) {
       never_checked_out(repo);
       // The name .git exists but holds no repository. Its mere presence is enough to keep "mod" a
       // candidate.
       fs::create_directories(repo.path() / "mod/.git");
     }, false},
    {".git a file naming the repository moved elsewhere",
     [](const TestRepo& repo) {
       // The folder is moved first to free the name for the file. The gitdir path is relative to
       // mod, so it leads to .git/mod-moved of the outer repository.
       fs::rename(repo.path() / "mod/.git", repo.path() / ".git/mod-moved");
       repo.write("mod/.git", "gitdir: ../.git/mod-moved\n");
     }, false},
    {".git a file naming nothing", [](const TestRepo& repo) {
       never_checked_out(repo);
       repo.write("mod/.git", "gitdir: ../nowhere\n");
     }, false},
    {".git a link", [](const TestRepo& repo) {
       never_checked_out(repo);
       fs::create_symlink("../other/.git", repo.path() / "mod/.git");
     }, false},
    {"the folder replaced by a file", [](const TestRepo& repo) {
       fs::remove_all(repo.path() / "mod");
       repo.write("mod", "a file\n");
     }, false},
    {"the folder replaced by a link to a folder never checked out",
     [](const TestRepo& repo) {
       fs::remove_all(repo.path() / "mod");
       fs::create_directories(repo.path() / "plain");
       // Followed, the link would look like an empty folder never checked out. The entry itself is
       // a link, so the folder behind it must not decide the answer.
       fs::create_symlink("plain", repo.path() / "mod");
     }, false},
    {"the folder gone", [](const TestRepo& repo) { fs::remove_all(repo.path() / "mod"); }, false},
    {"staged at another commit, never checked out",
     [](const TestRepo& repo) {
       // The order matters: both the commit and git add need mod/.git, so it is removed last. The
       // index then differs from HEAD, a staged change that an absent checkout does not cancel.
       test::run_git(repo.path() / "mod",
                     {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "2", "--allow-empty"});
       repo.git({"add", "mod"});
       never_checked_out(repo);
     }, false},
    {"taken out of the index, never checked out",
     [](const TestRepo& repo) {
       // --cached leaves the folder on disk, so HEAD still has "mod" while the index does not.
       repo.git({"rm", "-q", "--cached", "mod"});
       never_checked_out(repo);
     }, false},
    {"never checked out, its name given the path of a repository at another commit",
     [](const TestRepo& repo) {
       never_checked_out(repo);
       // The section is named "mod" but its path is "other", whose HEAD is not at its index entry.
       // Looking only at the folder mod would miss that.
       repo.write(".gitmodules", "[submodule \"mod\"]\n\tpath = other\n");
     }, false},
    {"never checked out, a setting libgit2 refuses",
     [](const TestRepo& repo) {
       never_checked_out(repo);
       // "sometimes" is not a value that ignore accepts. The whole scan may then end in an error,
       // which the text comparison covers as well.
       repo.write(".gitmodules", "[submodule \"mod\"]\n\tpath = mod\n\tignore = sometimes\n");
     }, false},
    {"never checked out, a refused setting of another name",
     [](const TestRepo& repo) {
       never_checked_out(repo);
       // The refused setting belongs to section "x", so it isn't enough to check the section that
       // names "mod".
       repo.write(".gitmodules", "[submodule \"x\"]\n\tupdate = !run\n");
     }, false},
    {"never checked out, .gitmodules unreadable as configuration",
     [](const TestRepo& repo) {
       never_checked_out(repo);
       repo.write(".gitmodules", "[submodule \"mod\"\n\tpath = mod\n");
     }, false},
    {"never checked out, .gitmodules an untracked folder",
     [](const TestRepo& repo) {
       never_checked_out(repo);
       // The tracked file has to go first, as a folder can't take its name while it exists.
       repo.git({"rm", "-q", ".gitmodules"});
       repo.write(".gitmodules/x", "x\n");
     }, false},
};

void PrintTo(const RepositoryCase& each, std::ostream* out) { *out << each.name; }

class TrackedRepositoryTest : public ::testing::TestWithParam<RepositoryCase> {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

// Every state of a tracked repository gives the whole scan's rows (or its error), and one
// never checked out is left to no libgit2 lookup only where that lookup is certain to call it
// unmodified.
TEST_P(TrackedRepositoryTest, ScanningTheCandidatesGivesWhatAWholeScanGives) {
  TestRepo repo;
  make_tracked_repository(repo);
  SCOPED_TRACE(GetParam().name);
  GetParam().change(repo);
  auto handle = test::open_fixture(repo.path());
  const std::string expected = whole_scan(handle.get());
  auto candidates = git::status_candidates(handle.get(), 2, true);
  // Every state here must be decidable, even a folder replaced by a file or link: a tracked
  // repository is one index entry with no entries below it, unlike an ordinary tracked folder.
  ASSERT_TRUE(candidates.has_value());
  EXPECT_EQ(candidate_scan(handle.get(), *candidates), expected);
  const auto& paths = candidates->paths;
  // Compares the exact name "mod", without a trailing slash. The scan above would give equal rows
  // even if an unmodified "mod" had been kept, so only this check shows that it was left out.
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "mod") == paths.end(), GetParam().left_out)
      << expected;
  // Guards against leaving out tracked repositories wholesale: "other" is checked out and has
  // moved on.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "other"), paths.end());
  // The facts and states list every tracked repository, left out or not.
  EXPECT_EQ(candidates->facts.gitlink_states.size(), candidates->facts.gitlinks.size());
  EXPECT_EQ(text(git::scan_status_entries(handle.get())), expected);
}

INSTANTIATE_TEST_SUITE_P(States, TrackedRepositoryTest, ::testing::ValuesIn(kRepositoryCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(StatusCandidates, OnlyWhatMayHaveChangedIsACandidate) {
  test::isolate_environment();
  TestRepo repo;
  make_tree(repo);
  repo.write("a/b", "two\n");
  repo.write("new dir/x", "u\n");
  repo.write("build/out.o", "ignored\n");
  repo.remove("d/e2");
  auto handle = test::open_fixture(repo.path());
  auto candidates = git::status_candidates(handle.get(), 2);
  ASSERT_TRUE(candidates.has_value());
  // The order is part of the expectation. Untracked folders appear once, with a trailing slash,
  // and build/ is listed although it is ignored: a candidate need not end up as a row. The deleted
  // d/e2 is there, while the untouched tracked files are not.
  EXPECT_EQ(candidates->paths, (std::vector<std::string>{"a/b", "build/", "d/e2", "new dir/"}));
}

TEST(StatusCandidates, ConflictsNeedAWholeScan) {
  test::isolate_environment();
  TestRepo conflicted;
  test::make_conflicted_merge(conflicted);
  // The temporary handle lives until the end of the full expression, so the raw pointer stays
  // valid throughout the call.
  EXPECT_FALSE(git::status_candidates(test::open_fixture(conflicted.path()).get(), 2));
}

// A tree large enough that a status shares its first look out to threads.
TEST(StatusCandidates, ALargeTreeGivesTheSameStatusAsOneWholeScan) {
  test::isolate_environment();
  TestRepo repo;
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 30; ++file) {
      repo.write("f" + std::to_string(folder) + "/n" + std::to_string(file), "x\n");
    }
  }
  backdate(repo.path());
  repo.commit_all("many");
  repo.write("f3/n7", "changed\n");
  // "f3-new/" sorts before "f3/", although "f3" alone is a prefix of both.
  repo.write("f3-new/u", "u\n");
  fs::remove_all(repo.path() / "f12");
  // Opens a new handle per call, so the second call starts from the index that git mv wrote.
  auto same_as_whole_scan = [&](const std::string& must_hold) {
    auto handle = test::open_fixture(repo.path());
    const std::string expected = whole_scan(handle.get());
    // Keeps the comparison from passing on two empty answers or on a scan error.
    EXPECT_NE(expected.find(must_hold), std::string::npos) << expected;
    auto status = git::get_status(handle.get());
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(text(status->files), expected);
  };
  same_as_whole_scan("f3/n7 modified");
  // Every file was committed with the same content, so a rename could pair with many others. The
  // files of f12 are gone only from disk and remain in the index, which leaves f5/n1 as the one
  // staged deletion to match f30/moved. The row carries the old path.
  repo.git({"mv", "f5/n1", "f30/moved"});
  same_as_whole_scan("f5/n1 renamed staged");
}

}  // namespace
}  // namespace vantrel
