#pragma once
// The progress floor and the ceiling of one remote operation (clone, fetch, push, a listing):
// every route that moves its bytes (the program's own socket, its SSH transport, a fallback
// git) tells the watch what moved and how long it waited on the server, and asks it whether
// the operation must end. The floor is judged on time spent waiting on the server only, so
// the operation's own work between two exchanges (building a large pack before a push) never
// counts against the server. Shared by the threads of one operation; the first reason to end
// stays.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/wait_bounds.hpp"

namespace vantrel {

struct TransferBounds {
  // Less than `floor_bytes` moved while waiting on the server for `floor_window` ends the
  // operation.
  std::chrono::milliseconds floor_window = bounds::kTransferFloorWindow;
  std::size_t floor_bytes = bounds::kTransferFloorBytes;
  // The operation ends when it is still running after this long.
  std::chrono::milliseconds ceiling = bounds::kTransferCeiling;
};

class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferWatch(TransferBounds bounds, Clock::time_point start = Clock::now());

  // Counts bytes that moved, either way.
  void moved(std::size_t bytes);

  // Counts time spent waiting on the server.
  void waited(Clock::duration duration);

  // A wait on the server for the life of the scope; stalled() counts it while it lasts. A
  // null watch is allowed (nothing is counted).
  class Waiting {
   public:
    explicit Waiting(TransferWatch* watch);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    TransferWatch* watch_;
  };

  // The reason the operation must end now ("less than 1 KiB moved in 60 s", "still running
  // after 2 h"), or none while it keeps to its bounds.
  std::optional<std::string> stalled();

  // The next time stalled() can change its answer if the wait goes on: waits on the
  // operation end by then.
  Clock::time_point next_check() const;

  const TransferBounds& bounds() const { return bounds_; }

 private:
  const TransferBounds bounds_;
  const Clock::time_point start_;
  Clock::duration waited_now(Clock::time_point now) const;

  mutable std::mutex mutex_;
  Clock::duration window_waited_{};
  std::size_t window_bytes_ = 0;
  int waiters_ = 0;
  Clock::time_point waiting_since_{};
  std::optional<std::string> ended_;
};

using SharedTransferWatch = std::shared_ptr<TransferWatch>;

// The watch of the operation running on this thread: the connections libgit2 opens on the
// thread take it when they are made. Empty outside an operation.
SharedTransferWatch current_transfer_watch();

// Makes `watch` the current one of this thread for the life of the scope.
class ScopedTransferWatch {
 public:
  explicit ScopedTransferWatch(SharedTransferWatch watch);
  ~ScopedTransferWatch();
  ScopedTransferWatch(const ScopedTransferWatch&) = delete;
  ScopedTransferWatch& operator=(const ScopedTransferWatch&) = delete;

 private:
  SharedTransferWatch previous_;
};

// "1 KiB", "1500 bytes"; "60 s", "2.5 s", "2 h": the words of the bounds above.
std::string bytes_text(std::size_t bytes);
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace vantrel
