#pragma once
// The lock around configuration changes, honoured across threads and processes (the window
// and any number of vantrel-cmd): an advisory lock (flock) on "config.json.lock" beside
// config.json, which each thread takes through its own descriptor, so threads of this process
// exclude each other as other processes do. Changes of this process also take one mutex, so
// they queue without polling; its wait counts against the same bound as the file's.
//
// A change takes it before its load and keeps it until its file is written, so no other
// change can come in between. Where the folder does not let the lock file be created (a
// folder the user cannot write), config.json itself carries the lock: the file is then
// written in place, never replaced, so every process locks the same file.
//
// A reader takes the lock shared, so that it never sees a file half written in place; it
// creates nothing and never fails. Readers wait side by side, never one after another, and
// only briefly: a change holds the lock for a moment, so a lock held longer belongs to a
// process that is stuck or stopped, and the file is read without it (written by rename, it is
// whole). Once one read has waited that out, reads that find the lock still taken during the
// next kConfigLockWait read at once.
//
// The lock belongs to the thread that took it: it is released on that thread, and a thread
// that holds it may take it again (a change reads under its own lock).
#include <chrono>

#include "util/result.hpp"

namespace vantrel::config {

// How long a change waits for the lock (another change of this process included).
inline constexpr std::chrono::seconds kConfigLockWait{10};
// How long a read waits for a change to finish before it reads without the lock.
inline constexpr std::chrono::seconds kConfigReadWait{2};

class ConfigLock {
 public:
  ConfigLock(ConfigLock&& other) noexcept;
  ConfigLock& operator=(ConfigLock&&) = delete;
  ~ConfigLock();

  // False for a read that goes on without the lock.
  bool held() const { return held_; }

 private:
  friend Result<ConfigLock> lock_config_for_change(std::chrono::milliseconds wait);
  friend ConfigLock lock_config_for_reading(std::chrono::milliseconds wait);
  explicit ConfigLock(bool held) : held_(held) {}
  bool held_ = false;
};

// Takes the lock for a change, creating the configuration folder and the lock file when they
// are missing. Errors: "Failed to create config directory: {}", "Failed to lock config: {}".
Result<ConfigLock> lock_config_for_change(std::chrono::milliseconds wait = kConfigLockWait);

// Takes the lock for reading when a lock file or config.json exists, waiting at most `wait`
// (less once a read has found the lock stuck; see above).
ConfigLock lock_config_for_reading(std::chrono::milliseconds wait = kConfigReadWait);

}  // namespace vantrel::config
