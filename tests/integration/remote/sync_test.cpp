#include "git/remote/sync.hpp"

#include "git/change/stash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <functional>

#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/git_daemon.hpp"
#include "support/log_capture.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::error_of;

constexpr const char* kUpToDate = "Sync complete: pushed changes (already up to date with remote).";
constexpr const char* kPulled = "Sync complete: pulled and pushed successfully.";
constexpr const char* kKeptInStash =
    "Your uncommitted changes could not be put back and are kept in the stash "
    "(\"Vantrel auto-stash\"); the working files show the synced version. To get them back, "
    "run `git stash pop` in the repository and resolve what it reports.";

constexpr const char* kEarlierKept =
    "An earlier auto-stash is kept in the stash (\"Vantrel auto-stash\"): its changes conflict "
    "with the files as they are now, so it was left there. To get them back, run `git stash "
    "pop` in the repository and resolve what it reports.";

std::string stash_list(const test::TestRepo& repo) { return repo.git({"stash", "list"}); }

std::string tags(const test::TestRepo& repo) { return repo.git({"tag", "-l"}); }

Result<SyncResult> sync(const test::TestRepo& repo) {
  auto handle = test::open_repository(repo.path());
  return sync_with_remote(handle.get(), git::RemoteSettings{});
}

// The user's uncommitted work: a modified tracked file, a new file added to the index and an
// untracked file. `check` fails the test unless every byte of it is in the working folder.
struct UncommittedWork {
  const test::TestRepo& repo;
  std::string tracked_file = "a.txt";
  void make() const {
    repo.write(tracked_file, "my local edit\n");
    repo.write("notes/untracked.txt", "never committed\n");
    repo.write("staged/new.txt", "added, not committed\n");
    repo.git({"add", "staged/new.txt"});
  }
  void check() const {
    EXPECT_EQ(repo.read(tracked_file), "my local edit\n");
    EXPECT_EQ(repo.read("notes/untracked.txt"), "never committed\n");
    EXPECT_EQ(repo.read("staged/new.txt"), "added, not committed\n");
  }
};

TEST(Sync, RefusesARepositoryWithoutCommitsBeforeTouchingAnything) {
  test::isolate_environment();
  test::TestRepo empty;
  empty.write("a.txt", "a\n");
  test::LogCapture logs;
  EXPECT_EQ(error_of(sync(empty)),
            "Cannot sync: repository has no commits yet. Make your first commit first.");
  EXPECT_EQ(empty.read("a.txt"), "a\n");
  const auto info = logs.messages("app_lib::git::repo", "INFO");
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0], "[sync] start");
  EXPECT_EQ(info[1], "sync: starting");
  EXPECT_TRUE(info[2].starts_with("[sync] done in ")) << info[2];
}

TEST(Sync, RefusesADetachedHead) {
  test::ServerAndClone origin;
  origin.local.git({"checkout", "-q", "--detach"});
  UncommittedWork work{origin.local};
  work.make();
  EXPECT_EQ(error_of(sync(origin.local)),
            "Cannot sync: HEAD is not on a branch. Switch to a branch first.");
  work.check();
  EXPECT_EQ(stash_list(origin.local), "");
  EXPECT_EQ(tags(origin.local), "");
}

TEST(Sync, UpToDateAndCleanStillPushes) {
  test::ServerAndClone origin;
  test::LogCapture logs;
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, kUpToDate);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(result->pushed);
  EXPECT_FALSE(result->pulled);
  EXPECT_TRUE(result->conflicts.empty());
  EXPECT_EQ(result->reconciled, std::nullopt);
  EXPECT_EQ(stash_list(origin.local), "");
  EXPECT_TRUE(tags(origin.local).starts_with("safety/"));
  const auto info = logs.messages("app_lib::git::repo", "INFO");
  // No upstream is set, so every commit of HEAD counts as ahead.
  for (const char* line : {"sync: starting", "sync: status — clean=true, ahead=1, behind=0",
                           "sync: creating safety snapshot", "sync: fetching from origin",
                           "sync: already up-to-date with remote", "sync: pushing to origin"}) {
    EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
  }
  EXPECT_EQ(std::find(info.begin(), info.end(), "sync: stashing dirty workdir"), info.end());
}

// A sync that starts clean and neither stashes nor pulls leaves the files as that clean status
// found them: the reconciliation, which could find nothing, is not run, and the answer is the
// one it gives. Anything in the working folder (here one untracked file) runs it.
TEST(Sync, ACleanSyncThatMovesNothingLeavesOutTheReconciliation) {
  for (const bool untracked : {false, true}) {
    SCOPED_TRACE(untracked ? "untracked file" : "clean");
    test::ServerAndClone origin;
    if (untracked) origin.local.write("notes.txt", "mine\n");
    test::LogCapture logs;
    auto result = sync(origin.local);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->message, kUpToDate);
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->reconciled, std::nullopt);
    const auto info = logs.messages("app_lib::git::repo", "INFO");
    EXPECT_EQ(std::find(info.begin(), info.end(),
                        "sync: the files stand as the clean status found them, nothing to "
                        "reconcile") != info.end(),
              !untracked);
  }
}

TEST(Sync, FastForwardsAndKeepsTheUsersWork) {
  test::ServerAndClone origin;
  const std::string moved = origin.push_from_elsewhere("b.txt", "from elsewhere\n");
  UncommittedWork work{origin.local};
  work.make();
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, kPulled);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(result->pulled);
  EXPECT_TRUE(result->pushed);
  EXPECT_EQ(origin.local.rev("main"), moved);
  EXPECT_EQ(origin.local.read("b.txt"), "from elsewhere\n");
  EXPECT_EQ(origin.local.git({"reflog", "show", "-1", "--format=%gs", "main"}),
            "Vantrel: fast-forward\n");
  work.check();
  EXPECT_EQ(stash_list(origin.local), "");
}

TEST(Sync, AFastForwardWritesFilesByTheIncomingAttributes) {
  test::ServerAndClone origin;
  origin.local.write(".gitattributes", "*.bat text eol=crlf\n");
  origin.local.write("run.bat", "one\ntwo\n");
  origin.local.commit_all("batch file");
  origin.local.git({"push", "-q", "origin", "main"});
  origin.push_from_elsewhere(".gitattributes", "*.bat -text\n");
  origin.push_from_elsewhere("run.bat", "one\ntwo\nthree\n");
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(result->pulled);
  // As git writes it: the rule that turned line ends has gone.
  EXPECT_EQ(origin.local.read("run.bat"), "one\ntwo\nthree\n");
  EXPECT_EQ(origin.local.git({"status", "--porcelain"}), "");
}

TEST(Sync, AMergeNeverOverwritesUntrackedOrIgnoredFiles) {
  struct Case {
    std::string label;
    std::string incoming_path;
    bool ignore;
    bool diverged;  // false: a fast-forward; true: a three-way merge
  };
  for (const Case& c : std::vector<Case>{{"untracked, fast-forward", "new.txt", false, false},
                                         {"ignored, fast-forward", "build.env", true, false},
                                         {"untracked, three-way", "new.txt", false, true},
                                         {"ignored, three-way", "build.env", true, true}}) {
    test::ServerAndClone origin;
    if (c.ignore) {
      origin.local.write(".git/info/exclude", c.incoming_path + "\n");
    }
    origin.push_from_elsewhere(c.incoming_path, "incoming\n");
    if (c.diverged) {
      origin.local.write("mine.txt", "committed here\n");
      origin.local.commit_all("local commit");
    }
    const std::string before = origin.local.rev("main");
    origin.local.write(c.incoming_path, "mine, not in git\n");
    origin.local.write("a.txt", "my local edit\n");

    const std::string error = error_of(sync(origin.local));
    EXPECT_NE(error, "<no error>") << c.label;
    if (c.diverged) {
      EXPECT_TRUE(error.starts_with("Merge failed: ")) << error;
    } else {
      EXPECT_TRUE(error.ends_with("In the way: " + c.incoming_path)) << error;
    }
    EXPECT_EQ(origin.local.rev("main"), before) << c.label;
    EXPECT_EQ(origin.local.read(c.incoming_path), "mine, not in git\n") << c.label;
    // The stashed edit is back in place, not stranded in the stash.
    EXPECT_EQ(origin.local.read("a.txt"), "my local edit\n") << c.label;
    EXPECT_EQ(stash_list(origin.local), "") << c.label;
  }
}

TEST(Sync, MergesDivergedHistoriesWithACommitOfTwoParents) {
  test::ServerAndClone origin;
  const std::string remote_commit = origin.push_from_elsewhere("b.txt", "theirs\n");
  origin.local.write("c.txt", "ours\n");
  const std::string local_commit = origin.local.commit_all("ours");
  UncommittedWork work{origin.local};
  work.make();

  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, kPulled);
  EXPECT_TRUE(result->success && result->pulled && result->pushed);
  EXPECT_EQ(origin.local.git({"log", "-1", "--format=%s"}),
            "Merge remote-tracking branch 'origin/main'\n");
  EXPECT_EQ(origin.local.git({"log", "-1", "--format=%P"}),
            local_commit + " " + remote_commit + "\n");
  EXPECT_FALSE(fs::exists(origin.local.path() / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(origin.server.git({"rev-parse", "main"}), origin.local.rev("main") + "\n");
  work.check();
  EXPECT_EQ(stash_list(origin.local), "");
}

TEST(Sync, ConflictsAreListedAndNothingIsPushed) {
  test::ServerAndClone origin;
  const std::string server_before = origin.push_from_elsewhere("a.txt", "theirs\n");
  origin.local.write("a.txt", "ours\n");
  origin.local.commit_all("ours");
  origin.local.write("other.txt", "x\n");
  origin.local.commit_all("other");
  origin.local.write("other.txt", "my local edit\n");  // dirty, not in the conflict

  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->success);
  EXPECT_TRUE(result->pulled);
  EXPECT_FALSE(result->pushed);
  ASSERT_EQ(result->conflicts.size(), 1u);
  EXPECT_EQ(result->conflicts[0].file_path, "a.txt");
  EXPECT_TRUE(fs::exists(origin.local.path() / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(origin.server.git({"rev-parse", "main"}), server_before + "\n");
  // The stash cannot go back onto a conflicted index: the edit stays in the stash, said so.
  EXPECT_EQ(result->message,
            std::string("Sync completed with 1 conflict(s). Please resolve them. ") + kKeptInStash);
  EXPECT_EQ(stash_list(origin.local), "stash@{0}: On main: Vantrel auto-stash\n");
  EXPECT_NE(origin.local.git({"stash", "show", "-p", "stash@{0}"}).find("+my local edit"),
            std::string::npos);
}

TEST(Sync, ANeverPushedBranchIsCreatedOnTheServer) {
  test::ServerAndClone origin;
  origin.local.git({"checkout", "-q", "-b", "topic"});
  origin.local.write("t.txt", "t\n");
  const std::string head = origin.local.commit_all("topic");
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, kUpToDate);
  EXPECT_TRUE(result->success && result->pushed && !result->pulled);
  EXPECT_EQ(origin.server.git({"rev-parse", "topic"}), head + "\n");
}

TEST(Sync, AnUntrackedOnlyTreeMakesNoStash) {
  test::ServerAndClone origin;
  origin.push_from_elsewhere("b.txt", "b\n");
  origin.local.write("scratch/notes.txt", "mine\n");
  test::LogCapture logs;
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, kPulled);
  EXPECT_EQ(origin.local.read("scratch/notes.txt"), "mine\n");
  EXPECT_EQ(stash_list(origin.local), "");
  const auto info = logs.messages("app_lib::git::repo", "INFO");
  EXPECT_NE(std::find(info.begin(), info.end(), "sync: stashing dirty workdir"), info.end());
}

TEST(Sync, ARejectedPushIsReportedInTheResult) {
  test::isolate_environment();
  const std::string refusal =
      "Server rejected push to 'refs/heads/main': pre-receive hook declined";
  struct Case {
    bool server_moves;
    std::string message;
    bool pulled;
  };
  for (const Case& c :
       std::vector<Case>{{false, "Push failed: " + refusal, false},
                         {true, "Pulled changes, but push failed: " + refusal, true}}) {
    test::TempDir served;
    const fs::path bare = served.path() / "repo.git";
    test::run_git(served.path(), {"init", "-q", "--bare", "-b", "main", "repo.git"});
    test::write_fake_program(bare / "hooks", "pre-receive",
                             "if [ -f refuse ]; then echo 'policy says no' >&2; exit 1; fi\n");
    test::GitDaemon daemon(served.path());
    test::TestRepo local;
    local.write("a.txt", "one\n");
    local.commit_all("first");
    local.git({"remote", "add", "origin", daemon.url("repo.git")});
    local.git({"push", "-q", "origin", "main"});
    if (c.server_moves) {
      test::TempDir other;
      test::run_git(other.path(), {"clone", "-q", bare.string(), "w"});
      test::write_file(other.path() / "w" / "b.txt", "b\n");
      test::run_git(other.path() / "w", {"add", "-A"});
      test::run_git(other.path() / "w", {"-c", "user.name=O", "-c", "user.email=o@x", "commit",
                                         "-q", "-m", "b"});
      test::run_git(other.path() / "w", {"push", "-q", "origin", "main"});
    }
    test::write_file(bare / "refuse", "");
    local.write("c.txt", "c\n");
    local.commit_all("local change");
    UncommittedWork work{local};
    work.make();

    auto result = sync(local);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->message, c.message);
    EXPECT_FALSE(result->success);
    EXPECT_FALSE(result->pushed);
    EXPECT_EQ(result->pulled, c.pulled);
    work.check();
    EXPECT_EQ(stash_list(local), "");
  }
}

// A link or a pipe where the stash or the merge would write: libgit2 would write through the
// link into the folder outside, or wait for ever on the pipe. The sync refuses before the stash
// (for what the stash resets) or before the merge (for what the pull brings, the stash then put
// back); the branch stays, the edit stays in place and nothing outside changes.
TEST(Sync, LinksAndPipesWhereFilesWouldBeWrittenRefuseTheSync) {
  const struct {
    const char* name;
    const char* pushed_elsewhere;  // the file the server gains
    std::function<void(const test::TestRepo&, const fs::path&)> arrange;
    std::string error_start;
  } cases[] = {
      {"a tracked folder replaced by a link to an outside folder", "b.txt",
       [](const test::TestRepo& r, const fs::path& out) {
         fs::remove_all(r.path() / "ld");
         fs::create_symlink(out, r.path() / "ld");
       },
       "Failed to stash: a folder, symbolic link, pipe, socket or device stands where files would "
       "be written: ld. Move it out of the way first. Your changes are still in the working files."},
      {"a tracked file replaced by a pipe", "b.txt",
       [](const test::TestRepo& r, const fs::path&) {
         r.remove("notes.txt");
         ASSERT_EQ(::mkfifo((r.path() / "notes.txt").c_str(), 0600), 0);
       },
       "Failed to stash: a folder, symbolic link, pipe, socket or device stands where files would "
       "be written: notes.txt."},
      {"a tracked file replaced by a folder holding the user's files", "b.txt",
       [](const test::TestRepo& r, const fs::path&) {
         r.remove("notes.txt");
         r.write("notes.txt/draft.txt", "only copy\n");
       },
       "Failed to stash: a folder, symbolic link, pipe, socket or device stands where files would "
       "be written: notes.txt. Move it out of the way first."},
      {"a pipe where the pull brings a file", "new.txt",
       [](const test::TestRepo& r, const fs::path&) {
         ASSERT_EQ(::mkfifo((r.path() / "new.txt").c_str(), 0600), 0);
       },
       "Cannot merge 'origin/main': a folder, symbolic link, pipe, socket or device stands where "
       "files would be written: new.txt. Move it out of the way first"},
      {"an untracked link to an outside folder where the pull brings a folder", "newdir/x.txt",
       [](const test::TestRepo& r, const fs::path& out) {
         fs::create_symlink(out, r.path() / "newdir");
       },
       "Cannot merge 'origin/main': a folder, symbolic link, pipe, socket or device stands where "
       "files would be written: newdir."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServerAndClone origin;
    origin.local.write("ld/x.txt", "tracked\n");
    origin.local.write("notes.txt", "tracked notes\n");
    origin.local.commit_all("more");
    origin.local.git({"push", "-q", "origin", "main"});
    origin.push_from_elsewhere(c.pushed_elsewhere, "from elsewhere\n");
    test::TempDir outside;
    test::write_file(outside / "x.txt", "outside\n");
    origin.local.write("a.txt", "my local edit\n");
    c.arrange(origin.local, outside.path());
    const std::string main_before = origin.local.rev("main");

    const std::string error = error_of(sync(origin.local));
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    EXPECT_EQ(test::read_file(outside / "x.txt"), "outside\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    EXPECT_EQ(origin.local.read("a.txt"), "my local edit\n");
    if (fs::is_directory(origin.local.path() / "notes.txt")) {
      EXPECT_EQ(origin.local.read("notes.txt/draft.txt"), "only copy\n");
    }
    EXPECT_EQ(origin.local.rev("main"), main_before);
    EXPECT_EQ(stash_list(origin.local), "");
  }
}

TEST(Sync, AFailedFetchPutsTheStashedWorkBack) {
  test::ServerAndClone origin;
  origin.local.git({"remote", "set-url", "origin", (origin.server.path() / "gone").string()});
  UncommittedWork work{origin.local};
  work.make();
  const std::string error = error_of(sync(origin.local));
  EXPECT_TRUE(error.starts_with("Failed to fetch: ")) << error;
  work.check();
  EXPECT_EQ(stash_list(origin.local), "");
}

// The user's edit and the pull change the same line: the sync pulls and pushes, the edit stays
// whole in the stash (no conflict markers, no conflicted index, no swapped sides), and the answer
// says so and is no success. The next sync goes on, naming the kept entry.
TEST(Sync, LocalChangesThatConflictWithThePullStayInTheStashAndTheFilesStayClean) {
  test::ServerAndClone origin;
  origin.push_from_elsewhere("a.txt", "theirs\n");
  origin.local.write("a.txt", "my local edit\n");
  test::LogCapture logs;
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->success);  // the edit is only in the stash: no success
  EXPECT_TRUE(result->pulled);
  EXPECT_TRUE(result->conflicts.empty());
  EXPECT_EQ(result->message, std::string(kPulled) + " " + kKeptInStash);
  EXPECT_EQ(origin.local.read("a.txt"), "theirs\n");
  EXPECT_EQ(origin.local.git({"status", "--porcelain"}), "");
  EXPECT_EQ(stash_list(origin.local), "stash@{0}: On main: Vantrel auto-stash\n");
  EXPECT_NE(origin.local.git({"stash", "show", "-p", "stash@{0}"}).find("+my local edit"),
            std::string::npos);
  EXPECT_EQ(logs.messages("app_lib::git::repo", "WARN").size(), 1u);

  // The next sync goes on: the kept entry stays in the stash, named in the answer, and new
  // work made meanwhile goes through this sync's own stash and comes back.
  origin.local.write("b.txt", "new work\n");
  origin.local.git({"add", "b.txt"});
  auto next = sync(origin.local);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->success);
  EXPECT_EQ(next->message, std::string(kUpToDate) + " " + kEarlierKept);
  EXPECT_EQ(origin.local.git({"status", "--porcelain"}), "A  b.txt\n");
  EXPECT_EQ(stash_list(origin.local), "stash@{0}: On main: Vantrel auto-stash\n");
  EXPECT_NE(origin.local.git({"stash", "show", "-p", "stash@{0}"}).find("+my local edit"),
            std::string::npos);
}

// A sync stopped right after its auto-stash left the edits only in the stash: the next sync
// puts them back first, then syncs as usual.
TEST(Sync, AnAutoStashLeftByAStoppedRunIsPutBackFirst) {
  test::ServerAndClone origin;
  origin.push_from_elsewhere("b.txt", "from elsewhere\n");
  UncommittedWork work{origin.local};
  work.make();
  {
    auto stopped_run = test::open_repository(origin.local.path());
    ASSERT_TRUE(auto_stash(stopped_run.get()).value());
  }
  ASSERT_EQ(origin.local.read("a.txt"), "one\n");
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, kPulled);
  EXPECT_EQ(origin.local.read("b.txt"), "from elsewhere\n");
  work.check();
  EXPECT_EQ(stash_list(origin.local), "");
}

// Lock files that would stop the sync after its stash or half-way through a fast-forward
// are found first: the sync refuses naming the file, and nothing is stashed, tagged or moved.
TEST(Sync, LockFilesThatWouldStopItHalfWayAreNamedFirst) {
  for (const char* lock : {"HEAD.lock", "index.lock", "refs/heads/main.lock", "refs/stash.lock"}) {
    SCOPED_TRACE(lock);
    test::ServerAndClone origin;
    origin.push_from_elsewhere("b.txt", "from elsewhere\n");
    UncommittedWork work{origin.local};
    work.make();
    const std::string before = origin.local.rev("main");
    const fs::path lock_path = origin.local.path() / ".git" / lock;
    test::write_file(lock_path, "");
    const std::string error = error_of(sync(origin.local));
    EXPECT_TRUE(fs::exists(lock_path));
    fs::remove(lock_path);
    EXPECT_EQ(error, "Cannot sync: the lock file '" + lock_path.lexically_normal().string() +
                         "' exists: another Git program may be working in this repository, or "
                         "one that was stopped or crashed left it behind. Once no Git program "
                         "is running, remove that file and try again; nothing was changed.");
    EXPECT_EQ(origin.local.rev("main"), before);
    work.check();
    EXPECT_EQ(stash_list(origin.local), "");
    EXPECT_EQ(tags(origin.local), "");
  }
}

// Without "origin" the sync stops before it stashes, tags or moves anything: staged changes
// stay staged and no safety tag is left behind.
TEST(Sync, WithoutOriginNothingIsStashedOrTagged) {
  test::ServerAndClone origin;
  origin.local.git({"remote", "remove", "origin"});
  UncommittedWork work{origin.local};
  work.make();
  origin.local.write("b.txt", "staged edit\n");
  origin.local.git({"add", "b.txt"});
  const std::string before = origin.local.git({"status", "--porcelain"});
  const std::string error = error_of(sync(origin.local));
  EXPECT_TRUE(error.starts_with("Remote 'origin' not found: ")) << error;
  work.check();
  EXPECT_EQ(origin.local.git({"status", "--porcelain"}), before);
  EXPECT_EQ(stash_list(origin.local), "");
  EXPECT_EQ(tags(origin.local), "");
}

// Conflicts resolved and marked, then Sync pressed again while the merge is still open: the
// sync concludes the merge with its merge commit and pushes it; the resolution is what gets
// committed, and the edit the first sync kept in the stash comes back.
TEST(Sync, ASyncAfterResolvingTheConflictsConcludesTheMerge) {
  test::ServerAndClone origin;
  const std::string remote_commit = origin.push_from_elsewhere("a.txt", "theirs\n");
  origin.local.write("a.txt", "ours\n");
  origin.local.write("other.txt", "x\n");
  const std::string local_commit = origin.local.commit_all("ours");
  origin.local.write("other.txt", "my local edit\n");
  auto first = sync(origin.local);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->conflicts.size(), 1u);

  origin.local.write("a.txt", "ours and theirs\n");
  origin.local.git({"add", "a.txt"});
  origin.push_from_elsewhere("c.txt", "fetched meanwhile\n");
  origin.local.git({"fetch", "-q", "origin"});  // the page's periodic fetch
  auto second = sync(origin.local);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->message, kPulled);
  EXPECT_TRUE(second->success && second->pulled && second->pushed);
  EXPECT_FALSE(fs::exists(origin.local.path() / ".git" / "MERGE_HEAD"));
  // The concluded merge, then the merge of what was fetched meanwhile.
  const std::string merges = origin.local.git({"log", "--merges", "--format=%P %s", "main"});
  EXPECT_NE(merges.find(local_commit + " " + remote_commit +
                        " Merge remote-tracking branch 'origin/main'\n"),
            std::string::npos)
      << merges;
  EXPECT_EQ(origin.local.read("a.txt"), "ours and theirs\n");
  EXPECT_EQ(origin.local.read("c.txt"), "fetched meanwhile\n");
  EXPECT_EQ(origin.server.git({"show", "main:a.txt"}), "ours and theirs\n");
  EXPECT_EQ(origin.local.read("other.txt"), "my local edit\n");
  EXPECT_EQ(stash_list(origin.local), "");
}

// A merge that still has conflicts, or that the sync did not start, is not concluded by a
// sync: it refuses, saying how to go on, and nothing is stashed, tagged or committed.
TEST(Sync, AnOpenMergeItCannotConcludeIsRefused) {
  const struct {
    const char* name;
    std::function<void(const test::ServerAndClone&)> arrange;
    std::string error;
  } cases[] = {
      {"conflicts left", [](const test::ServerAndClone&) {},
       "Cannot sync: the merge in progress still has 1 conflicted file(s). Resolve them, then "
       "sync again to conclude the merge; nothing was changed."},
      {"a merge of another branch",
       [](const test::ServerAndClone& o) {
         o.local.git({"merge", "--abort"});
         o.local.git({"checkout", "-q", "-b", "feature", "HEAD~1"});
         o.local.write("f.txt", "feature\n");
         o.local.commit_all("feature");
         o.local.git({"checkout", "-q", "main"});
         o.local.git({"merge", "-q", "--no-commit", "--no-ff", "feature"});
       },
       "Cannot sync: a merge is in progress. Commit the resolved files to conclude it, then "
       "sync again; nothing was changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServerAndClone origin;
    origin.push_from_elsewhere("a.txt", "theirs\n");
    origin.local.write("a.txt", "ours\n");
    origin.local.commit_all("ours");
    ASSERT_EQ(sync(origin.local).value().conflicts.size(), 1u);
    c.arrange(origin);
    const std::string head = origin.local.rev("main");
    const std::string status = origin.local.git({"status", "--porcelain"});
    const std::string tags_before = tags(origin.local);
    EXPECT_EQ(error_of(sync(origin.local)), c.error);
    EXPECT_EQ(origin.local.rev("main"), head);
    EXPECT_EQ(origin.local.git({"status", "--porcelain"}), status);
    EXPECT_TRUE(fs::exists(origin.local.path() / ".git" / "MERGE_HEAD"));
    EXPECT_EQ(stash_list(origin.local), "");
    EXPECT_EQ(tags(origin.local), tags_before);
  }
}

// What the user staged comes through the sync's stash as it was: files taken out of Git
// stay out (the reconciliation leaves them alone, edited or not), a partly staged file keeps
// both versions.
TEST(Sync, TheIndexComesThroughAsItWas) {
  test::ServerAndClone origin;
  origin.local.write("b.txt", "b\n");
  origin.local.commit_all("b");
  origin.local.git({"push", "-q", "origin", "main"});
  origin.push_from_elsewhere("c.txt", "from elsewhere\n");
  origin.local.git({"rm", "-q", "--cached", "a.txt", "b.txt"});
  origin.local.write("a.txt", "my edit of a file taken out of the index\n");
  origin.local.write("new.txt", "new\n");
  origin.local.git({"add", "new.txt"});
  origin.local.write("new.txt", "new\nand more\n");
  const std::string status = origin.local.git({"status", "--porcelain"});
  const std::string staged = origin.local.git({"diff", "--cached"});
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, kPulled);
  EXPECT_EQ(result->reconciled, std::nullopt);
  EXPECT_EQ(origin.local.read("c.txt"), "from elsewhere\n");
  EXPECT_EQ(origin.local.git({"status", "--porcelain"}), status);
  EXPECT_EQ(origin.local.git({"diff", "--cached"}), staged);
  EXPECT_EQ(origin.local.read("a.txt"), "my edit of a file taken out of the index\n");
  EXPECT_EQ(origin.local.read("new.txt"), "new\nand more\n");
  EXPECT_EQ(stash_list(origin.local), "");
}

// A file taken out of Git, edited and ignored where it stands: the stash could not keep it,
// so the sync says so before it stashes or tags anything, and the file stays as it is.
TEST(Sync, AnIgnoredFileTakenOutOfGitIsNamedBeforeTheStash) {
  test::ServerAndClone origin;
  origin.local.write("x.env", "secret\n");
  origin.local.commit_all("x.env");
  origin.local.git({"push", "-q", "origin", "main"});
  origin.local.git({"rm", "-q", "--cached", "x.env"});
  origin.local.write("x.env", "secret, edited\n");
  origin.local.write(".git/info/exclude", "x.env\n");
  const std::string status = origin.local.git({"status", "--porcelain"});
  EXPECT_EQ(error_of(sync(origin.local)),
            "Failed to stash: these files are taken out of Git but still stand in the working "
            "folder, where they are ignored, and a stash would not keep them: x.env. Commit "
            "their removal first, or stage them again.");
  EXPECT_EQ(origin.local.read("x.env"), "secret, edited\n");
  EXPECT_EQ(origin.local.git({"status", "--porcelain"}), status);
  EXPECT_EQ(stash_list(origin.local), "");
  EXPECT_EQ(tags(origin.local), "");
}

TEST(SyncResultJson, WritesEveryFieldAndNullReconciled) {
  SyncResult result{.success = true, .message = "m", .pulled = true, .pushed = false};
  EXPECT_EQ(nlohmann::ordered_json(result).dump(),
            R"({"success":true,"message":"m","conflicts":[],"pulled":true,"pushed":false,"reconciled":null})");
}

}  // namespace
}  // namespace vantrel::git
