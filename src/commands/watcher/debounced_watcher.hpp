#pragma once
// A recursive folder watcher that delivers settled changes in batches. Two threads: one reads
// the system's notifications, one debounces them and calls the handler. Every path whose last
// change is at least the debounce time old goes out in the next batch; errors go out as they
// come. Destroying the watcher stops both threads; no delivery follows.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "commands/watcher/recursive_inotify.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

using WatchBatch = std::vector<std::filesystem::path>;
using WatchDelivery = std::variant<WatchBatch, WatchError>;
using WatchHandler = std::function<void(const WatchDelivery&)>;

class DebouncedWatcher {
 public:
  // Fails with the system's text when the notification channel cannot be set up.
  static Result<std::unique_ptr<DebouncedWatcher>> create(std::chrono::milliseconds debounce,
                                                          WatchHandler handler);
  ~DebouncedWatcher();
  DebouncedWatcher(const DebouncedWatcher&) = delete;
  DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

  // Watches `root` recursively, leaving out the folder `skip` (changes of the entry itself are
  // still seen). Fails with the system's text when `root` cannot be watched.
  Status watch_recursive(const std::filesystem::path& root, const std::filesystem::path& skip);

  // Also tells `listener` of every change as soon as it is read, before any debouncing, and
  // of every error (told at once when one came before); `flush` reads what the system has
  // noted so far.
  struct RawListener {
    std::function<void(const std::filesystem::path&)> change;
    std::function<void()> error;
  };
  void listen_raw(RawListener listener);
  void flush();

 private:
  DebouncedWatcher(std::unique_ptr<RecursiveInotify> inotify, int stop_fd,
                   std::chrono::milliseconds debounce, WatchHandler handler);
  void read_loop();
  void debounce_loop();
  void note_change(const std::filesystem::path& path);
  void note_error(WatchError error);

  using Clock = std::chrono::steady_clock;

  std::unique_ptr<RecursiveInotify> inotify_;
  int stop_fd_;
  std::chrono::milliseconds debounce_;
  WatchHandler handler_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<std::string, Clock::time_point> pending_;  // path -> its last change
  std::vector<WatchError> errors_;
  RawListener raw_;
  bool had_error_ = false;

  std::thread reader_;
  std::thread debouncer_;
};

}  // namespace vantrel::commands
