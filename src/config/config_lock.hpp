#pragma once
// The lock around configuration changes, honoured across threads and processes (the window
// and any number of vantrel-cmd): a process-wide recursive mutex, and an advisory lock (flock)
// on "config.json.lock" beside config.json, held by the outermost holder of this process.
//
// A change takes it before its load and keeps it until its file is written, so no other
// change can come in between. Where the folder does not let the lock file be created (a
// folder the user cannot write), config.json itself carries the lock: the file is then
// written in place, never replaced, so every process locks the same file.
//
// A reader takes the lock shared, so that it never sees a file half written in place; it
// creates nothing and never fails.
#include <chrono>
#include <mutex>

#include "util/result.hpp"

namespace vantrel::config {

// How long a change or a read waits for another process that holds the lock.
inline constexpr std::chrono::seconds kConfigLockWait{10};

class ConfigLock {
 public:
  ConfigLock(ConfigLock&& other) noexcept;
  ConfigLock& operator=(ConfigLock&&) = delete;
  ~ConfigLock();

 private:
  friend Result<ConfigLock> lock_config_for_change();
  friend ConfigLock lock_config_for_reading();
  // Counts one more holder on this thread and keeps the process mutex that `guard` holds.
  explicit ConfigLock(std::unique_lock<std::recursive_mutex> guard);
  bool held_ = false;
};

// Takes the lock for a change, creating the configuration folder and the lock file when they
// are missing. Errors: "Failed to create config directory: {}", "Failed to lock config: {}".
Result<ConfigLock> lock_config_for_change();

// Takes the lock for reading when a lock file or config.json exists. Past kConfigLockWait
// the file is read without it.
ConfigLock lock_config_for_reading();

}  // namespace vantrel::config
