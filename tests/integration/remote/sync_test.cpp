#include "git/sync.hpp"

#include "git/stash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

std::string stash_list(const test::TestRepo& repo) { return repo.git({"stash", "list"}); }

std::string tags(const test::TestRepo& repo) { return repo.git({"tag", "-l"}); }

Result<SyncResult> sync(const test::TestRepo& repo) {
  auto handle = test::open_repository(repo.path());
  return sync_with_remote(handle.get());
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
       "Failed to stash: a symbolic link, pipe, socket or device stands where files would be "
       "written: ld. Move it out of the way first. Your changes are still in the working files."},
      {"a tracked file replaced by a pipe", "b.txt",
       [](const test::TestRepo& r, const fs::path&) {
         r.remove("notes.txt");
         ASSERT_EQ(::mkfifo((r.path() / "notes.txt").c_str(), 0600), 0);
       },
       "Failed to stash: a symbolic link, pipe, socket or device stands where files would be "
       "written: notes.txt."},
      {"a pipe where the pull brings a file", "new.txt",
       [](const test::TestRepo& r, const fs::path&) {
         ASSERT_EQ(::mkfifo((r.path() / "new.txt").c_str(), 0600), 0);
       },
       "Cannot merge 'origin/main': a symbolic link, pipe, socket or device stands where files "
       "would be written: new.txt. Move it out of the way first"},
      {"an untracked link to an outside folder where the pull brings a folder", "newdir/x.txt",
       [](const test::TestRepo& r, const fs::path& out) {
         fs::create_symlink(out, r.path() / "newdir");
       },
       "Cannot merge 'origin/main': a symbolic link, pipe, socket or device stands where files "
       "would be written: newdir."},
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
// says so. The next sync does not stumble over it: it refuses, saying where the edit is.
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

  const std::string next = error_of(sync(origin.local));
  EXPECT_TRUE(next.starts_with("Changes from an earlier sync or branch switch that did not "
                               "finish are kept in the stash")) << next;
  EXPECT_EQ(stash_list(origin.local), "stash@{0}: On main: Vantrel auto-stash\n");
  EXPECT_EQ(origin.local.git({"status", "--porcelain"}), "");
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

TEST(Sync, FilesTakenOutOfTheIndexAreReconciledAndEditsKept) {
  test::ServerAndClone origin;
  origin.local.write("b.txt", "b\n");
  origin.local.commit_all("b");
  origin.local.git({"push", "-q", "origin", "main"});
  // Both files leave the index; b.txt keeps HEAD's text, a.txt gets an edit.
  origin.local.git({"rm", "-q", "--cached", "a.txt", "b.txt"});
  origin.local.write("a.txt", "my edit of a file taken out of the index\n");
  auto result = sync(origin.local);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message,
            std::string(kUpToDate) + " Auto-resolved 1 identical file(s). " + kKeptInStash);
  ASSERT_TRUE(result->reconciled.has_value());
  EXPECT_EQ(result->reconciled->auto_resolved, 1u);
  EXPECT_NE(origin.local.git({"stash", "show", "-p", "stash@{0}"})
                .find("+my edit of a file taken out of the index"),
            std::string::npos);
}

TEST(SyncResultJson, WritesEveryFieldAndNullReconciled) {
  SyncResult result{.success = true, .message = "m", .pulled = true, .pushed = false};
  EXPECT_EQ(nlohmann::ordered_json(result).dump(),
            R"({"success":true,"message":"m","conflicts":[],"pulled":true,"pushed":false,"reconciled":null})");
}

}  // namespace
}  // namespace vantrel::git
