// A program killed while libgit2 holds one of Git's lock files leaves that file behind, and
// every later change would be refused for it. The child process below is stopped inside
// libgit2's reference write, where the lock is held (the reference's log is a full pipe, so
// the write of its log line waits), and killed there. What it left is cleared by the next
// change.
#include "git/change/write_note.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "change_fixture.hpp"
#include "git/change/branches.hpp"
#include "git/change/commit.hpp"
#include "git/change/cut_change.hpp"
#include "git/change/lock_files.hpp"
#include "git/change/stash.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::porcelain;
using test::TestRepo;
using test::trimmed;

// main and topic differ in f.txt; on main the user edited mine.txt and staged a new file.
void arrange(const TestRepo& repo) {
  repo.write("f.txt", "main\n");
  repo.write("mine.txt", "mine\n");
  repo.commit_all("main");
  repo.git({"branch", "topic"});
  repo.git({"checkout", "-q", "topic"});
  repo.write("f.txt", "topic\n");
  repo.commit_all("topic");
  repo.git({"checkout", "-q", "main"});
  repo.write("mine.txt", "my edit\n");
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
}

// Waits (bounded) until `path` exists, told by the system rather than by polling.
bool appears(const fs::path& path) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
  bool there = fs::exists(path);
  for (int round = 0; !there && round < 600; ++round) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      char events[4096];
      (void)::read(watch, events, sizeof events);
    }
    there = fs::exists(path);
  }
  ::close(watch);
  return there;
}

// A pipe at `path`, open at both ends here, and full: a write to it waits until it is read.
int full_pipe_at(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  (void)::fcntl(fd, F_SETPIPE_SZ, 4096);
  const std::string filler(4096, 'x');
  while (::write(fd, filler.data(), filler.size()) > 0) {
  }
  return fd;
}

// Runs `write` in a child whose reference log `log` is a full pipe, waits until the child
// holds `lock`, kills it there, and puts the log back as a plain file.
void kill_inside_write(const TestRepo& repo, const std::string& log, const std::string& lock,
                       const std::function<void(git_repository*)>& write) {
  const fs::path log_path = repo.path() / ".git" / log;
  fs::create_directories(log_path.parent_path());
  const std::string kept = fs::exists(log_path) ? test::read_file(log_path) : "";
  fs::remove(log_path);
  const int pipe_fd = full_pipe_at(log_path);
  ASSERT_GE(pipe_fd, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto handle = test::open_lg2(repo);
    write(handle.get());
    _exit(0);  // the write never waited on the pipe: the parent finds no lock
  }
  const bool held = appears(repo.path() / ".git" / lock);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::close(pipe_fd);
  fs::remove(log_path);
  test::write_file(log_path, kept);
  ASSERT_TRUE(held) << "the child never took " << lock;
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended " << status;
  ASSERT_TRUE(fs::exists(repo.path() / ".git" / lock));
}

// A commit killed inside its branch update: the lock file it left is gone once the next
// change has begun, and that change goes through.
TEST(KilledWrite, ALockFileOfACommitKilledHalfWayIsClearedByTheNextCommit) {
  TestRepo repo;
  arrange(repo);
  kill_inside_write(repo, "logs/refs/heads/main", "refs/heads/main.lock",
                    [](git_repository* handle) { (void)create_commit(handle, "cut"); });
  auto handle = test::open_lg2(repo);
  auto committed = create_commit(handle.get(), "again");
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "refs/heads/main.lock"));
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "again");
}

// A child that notes `names` as a write does, makes `lock` as libgit2 makes it, and is killed
// there: at once, or once `release` is written to (the test looks while it is alive).
struct NotingChild {
  pid_t pid = -1;
  int release = -1;
};

NotingChild note_and_lock(const TestRepo& repo, const std::vector<std::string>& names,
                          const std::string& lock, bool stay_alive, bool in_a_switch = false) {
  int ready[2];
  int hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    auto handle = test::open_lg2(repo);
    std::optional<ChangeInProgress> change;
    if (in_a_switch) change.emplace(*ChangeInProgress::begin(handle.get(), "switch", "topic"));
    const WriteNote note(handle.get(), names);
    const fs::path path = repo.path() / ".git" / lock;
    if (::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) < 0) _exit(1);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) _exit(1);
    if (stay_alive) (void)::read(hold[0], &byte, 1);
    raise(SIGKILL);
  }
  char byte = 0;
  const bool made = ::read(ready[0], &byte, 1) == 1;
  for (int fd : {ready[0], ready[1], hold[0]}) ::close(fd);
  if (!made) return {};
  if (!stay_alive) {
    int status = 0;
    waitpid(child, &status, 0);
  }
  return {child, hold[1]};
}

void kill_and_reap(NotingChild& child) {
  ::kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  ::close(child.release);
}

// A switch killed while its auto-stash held refs/stash.lock: the recovery clears the lock,
// rolls the switch back, and the next switch goes through with the user's changes.
TEST(KilledWrite, ASwitchKilledInsideItsAutoStashIsRecoveredAndItsLockCleared) {
  TestRepo repo;
  arrange(repo);
  auto child = note_and_lock(repo, stash_lock_files(), "refs/stash.lock", false, true);
  ASSERT_GT(child.pid, 0);
  ::close(child.release);
  auto handle = test::open_lg2(repo);
  auto recovered = recover_cut_change(handle.get());
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->value_or("<nothing>"),
            "A branch switch to 'topic' was cut off; it was rolled back.");
  EXPECT_FALSE(fs::exists(repo.path() / ".git" / "refs/stash.lock"));
  auto switched = switch_to_branch(handle.get(), "topic");
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(repo.read("f.txt"), "topic\n");
  EXPECT_EQ(repo.read("mine.txt"), "my edit\n");
  EXPECT_EQ(porcelain(repo), " M mine.txt\nA  staged.txt\n");
}

// Lock files that are not provably a killed write's own stay, and the next change is refused
// with the lock text: one made before the write began, one a live process has open, one a
// live writer's note names, and one no note names.
TEST(KilledWrite, LockFilesNotProvablyItsOwnStay) {
  const fs::path lock_name = "refs/stash.lock";
  const std::vector<std::string> stash = {"refs/stash"};
  enum class Case { made_before, open_elsewhere, writer_alive, not_named };
  const struct {
    Case which;
    const char* name;
  } cases[] = {
      {Case::made_before, "made before the write began"},
      {Case::open_elsewhere, "open in a live process"},
      {Case::writer_alive, "named by a live writer's note"},
      {Case::not_named, "named by no note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    arrange(repo);
    const fs::path lock = repo.path() / ".git" / lock_name;
    NotingChild child;
    int open_here = -1;
    switch (c.which) {
      case Case::made_before: {
        test::write_file(lock, "");
        // The child's own lock goes elsewhere; the note names both.
        child = note_and_lock(repo, {"refs/stash", "refs/heads/side"}, "refs/heads/side.lock",
                              false);
        break;
      }
      case Case::open_elsewhere:
        child = note_and_lock(repo, stash, lock_name, false);
        open_here = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        break;
      case Case::writer_alive:
        child = note_and_lock(repo, stash, lock_name, true);
        break;
      case Case::not_named:
        child = note_and_lock(repo, {"refs/heads/side"}, lock_name, false);
        break;
    }
    ASSERT_GT(child.pid, 0);
    auto handle = test::open_lg2(repo);
    auto free = no_lock_file_held(handle.get(), stash);
    ASSERT_FALSE(free);
    EXPECT_NE(free.error().find("stash.lock' exists"), std::string::npos) << free.error();
    EXPECT_TRUE(fs::exists(lock));
    if (c.which == Case::made_before) {
      EXPECT_FALSE(fs::exists(repo.path() / ".git" / "refs/heads/side.lock"));
    }
    if (c.which == Case::writer_alive) {
      // Once the writer is killed, the lock is its own.
      kill_and_reap(child);
      EXPECT_TRUE(no_lock_file_held(handle.get(), stash));
      EXPECT_FALSE(fs::exists(lock));
      continue;
    }
    // The note went with the first look: a lock made later is never taken for the write's.
    if (open_here >= 0) ::close(open_here);
    ::close(child.release);
    EXPECT_FALSE(no_lock_file_held(handle.get(), stash));
    EXPECT_TRUE(fs::exists(lock));
  }
}

}  // namespace
}  // namespace vantrel::git
