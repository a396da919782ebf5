#include "config/config_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/folders.hpp"
#include "config/config_file.hpp"
#include "util/io_error_text.hpp"

namespace vantrel::config {
namespace {

std::filesystem::path lock_file_path() {
  std::filesystem::path path = config_file_path();
  path += ".lock";
  return path;
}

bool folder_refuses_new_files(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The file to lock: the lock file (created when `create`), else config.json itself where the
// folder refuses new files or, for a reader, no lock file exists yet. -1 with errno 0 when
// there is nothing to lock.
int open_lock_target(bool create) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  const int fd = ::open(lock_file_path().c_str(), flags, 0600);
  if (fd >= 0) return fd;
  const int error = errno;
  if (create ? !folder_refuses_new_files(error) : error != ENOENT) return -1;
  const int file_fd = ::open(config_file_path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file_fd >= 0) return file_fd;
  errno = (!create && errno == ENOENT) ? 0 : error;
  return -1;
}

// flock with a bound on the wait; false with errno set (EWOULDBLOCK when the wait ran out).
bool flock_within(int fd, int operation, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

using Clock = std::chrono::steady_clock;

// What the calling thread holds: nothing (depth 0), a shared read, or the change lock, and
// how many times over.
struct ThreadHold {
  int depth = 0;
  int fd = -1;  // the descriptor whose flock this thread holds
  bool change = false;
};
thread_local ThreadHold this_thread;

// Shared by the threads of this process.
struct ProcessLock {
  std::timed_mutex changes;  // one change of this process at a time
  // Whether the change that holds `changes` is waiting for the file lock, which another
  // process holds, and when such a wait last ended (nanoseconds of Clock; 0: never): a change
  // queued behind it meanwhile was held up by that other process.
  std::atomic<bool> holder_waits_for_file{false};
  std::atomic<Clock::rep> file_wait_ended{0};
  // When a read last waited out a lock that stayed taken (nanoseconds of Clock; 0: never).
  std::atomic<Clock::rep> stuck_at{0};
};

ProcessLock& process_lock() {
  static ProcessLock lock;
  return lock;
}

bool stuck_lately(Clock::time_point now) {
  const Clock::rep stuck = process_lock().stuck_at.load();
  return stuck != 0 && now - Clock::time_point(Clock::duration(stuck)) < kConfigLockWait;
}

std::string seconds_text(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " seconds";
}

std::string held_too_long_text(std::chrono::milliseconds wait) {
  return "Failed to lock config: another Vantrel process has held " + lock_file_path().string() +
         " for more than " + seconds_text(wait);
}

// A change that waited in this process's own queue since `queued`: the changes ahead of it
// are this program's, unless one at its head waited for another process meanwhile.
std::string queue_too_long_text(std::chrono::milliseconds wait, Clock::time_point queued) {
  const ProcessLock& lock = process_lock();
  if (lock.holder_waits_for_file.load() || lock.file_wait_ended.load() >= queued.time_since_epoch().count()) {
    return held_too_long_text(wait);
  }
  return "Failed to lock config: other configuration changes of this program kept it busy for "
         "more than " + seconds_text(wait);
}

// The file lock for a change, by `deadline`. A wait for it is a wait for another process: the
// changes queued behind this one are told so (queue_too_long_text).
bool flock_for_change(int fd, Clock::time_point deadline) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  ProcessLock& lock = process_lock();
  lock.holder_waits_for_file.store(true);
  const bool locked = flock_within(fd, LOCK_EX, deadline - Clock::now());
  const int cause = errno;
  lock.file_wait_ended.store(Clock::now().time_since_epoch().count());
  lock.holder_waits_for_file.store(false);
  errno = cause;
  return locked;
}

}  // namespace

ConfigLock::ConfigLock(ConfigLock&& other) noexcept : held_(other.held_) { other.held_ = false; }

ConfigLock::~ConfigLock() {
  if (!held_) return;
  ThreadHold& hold = this_thread;
  if (--hold.depth > 0) return;
  if (hold.fd >= 0) ::close(hold.fd);  // gives the flock back
  const bool change = hold.change;
  hold = ThreadHold{};
  if (change) process_lock().changes.unlock();
}

Result<ConfigLock> lock_config_for_change(std::chrono::milliseconds wait) {
  ThreadHold& hold = this_thread;
  if (hold.depth > 0) {
    // A shared lock cannot be raised to the change lock without letting another change in.
    if (!hold.change) throw std::logic_error("a configuration change started inside a read");
    ++hold.depth;
    return ConfigLock(true);
  }
  const auto queued = Clock::now();
  const auto deadline = queued + wait;
  std::unique_lock guard(process_lock().changes, std::defer_lock);
  if (!guard.try_lock_until(deadline)) return fail(queue_too_long_text(wait, queued));

  const std::filesystem::path folder = config_dir();
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail("Failed to create config directory: " + io_error_text(error));
  }
  const int fd = open_lock_target(true);
  if (fd < 0) return fail("Failed to lock config: " + io_error_text(errno));
  const bool locked = flock_for_change(fd, deadline);
  if (!locked) {
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) return fail(held_too_long_text(wait));
    return fail("Failed to lock config: " + io_error_text(cause));
  }
  hold = ThreadHold{1, fd, true};
  guard.release();  // unlocked when the hold ends
  return ConfigLock(true);
}

ConfigLock lock_config_for_reading(std::chrono::milliseconds wait) {
  ThreadHold& hold = this_thread;
  if (hold.depth > 0) {
    ++hold.depth;
    return ConfigLock(true);
  }
  const int fd = open_lock_target(false);
  if (fd < 0) return ConfigLock(false);
  const auto now = Clock::now();
  const bool waited_out_before = stuck_lately(now);
  const Clock::duration limit = waited_out_before ? Clock::duration::zero() : Clock::duration(wait);
  if (flock_within(fd, LOCK_SH, limit)) {
    hold = ThreadHold{1, fd, false};
    return ConfigLock(true);
  }
  const int cause = errno;
  ::close(fd);  // read without it rather than not at all
  if (cause == EWOULDBLOCK && limit > Clock::duration::zero()) {
    process_lock().stuck_at.store(Clock::now().time_since_epoch().count());
  }
  return ConfigLock(false);
}

}  // namespace vantrel::config
