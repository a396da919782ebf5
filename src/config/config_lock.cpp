#include "config/config_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/folders.hpp"
#include "config/config_file.hpp"
#include "util/io_error_text.hpp"

namespace vantrel::config {
namespace {

// The lock of this process. `depth` and `fd` change only while `mutex` is held.
struct ProcessLock {
  std::recursive_mutex mutex;
  int depth = 0;  // holders on the owning thread
  int fd = -1;    // the file whose flock this process holds while depth > 0
};

ProcessLock& process_lock() {
  static ProcessLock lock;
  return lock;
}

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

}  // namespace

ConfigLock::ConfigLock(std::unique_lock<std::recursive_mutex> guard) : held_(true) {
  ++process_lock().depth;
  guard.release();
}

ConfigLock::ConfigLock(ConfigLock&& other) noexcept : held_(other.held_) { other.held_ = false; }

ConfigLock::~ConfigLock() {
  if (!held_) return;
  ProcessLock& lock = process_lock();
  if (--lock.depth == 0 && lock.fd >= 0) {
    ::close(lock.fd);  // gives the flock back
    lock.fd = -1;
  }
  lock.mutex.unlock();
}

Result<ConfigLock> lock_config_for_change() {
  ProcessLock& lock = process_lock();
  std::unique_lock<std::recursive_mutex> guard(lock.mutex);
  if (lock.depth == 0) {
    const std::filesystem::path folder = config_dir();
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
      std::filesystem::create_directories(folder, error);
      if (error) return fail("Failed to create config directory: " + io_error_text(error));
    }
    const int fd = open_lock_target(true);
    if (fd < 0) return fail("Failed to lock config: " + io_error_text(errno));
    if (!flock_within(fd, LOCK_EX, kConfigLockWait)) {
      const int cause = errno;
      ::close(fd);
      if (cause == EWOULDBLOCK) {
        return fail("Failed to lock config: another Vantrel process has held " +
                    lock_file_path().string() + " for more than " +
                    std::to_string(kConfigLockWait.count()) + " seconds");
      }
      return fail("Failed to lock config: " + io_error_text(cause));
    }
    lock.fd = fd;
  }
  return ConfigLock(std::move(guard));
}

ConfigLock lock_config_for_reading() {
  ProcessLock& lock = process_lock();
  std::unique_lock<std::recursive_mutex> guard(lock.mutex);
  if (lock.depth == 0) {
    const int fd = open_lock_target(false);
    if (fd >= 0 && !flock_within(fd, LOCK_SH, kConfigLockWait)) {
      ::close(fd);  // read without it rather than not at all
    } else if (fd >= 0) {
      lock.fd = fd;
    }
  }
  return ConfigLock(std::move(guard));
}

}  // namespace vantrel::config
