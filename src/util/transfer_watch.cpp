/*
 * Judges an operation by its total running time and by the bytes moved per window of waiting time.
 * Threads report through moved(), waited() and Waiting scopes, all under one mutex; stalled()
 * weighs the totals and starts the next window, and next_check() tells a waiter when to ask again.
 * A thread-local pointer hands the watch to code further down the same thread.
 */
#include "util/transfer_watch.hpp"

#include <algorithm>
#include <utility>

namespace vantrel {
namespace {

thread_local SharedTransferWatch current_watch;

}  // namespace

TransferWatch::TransferWatch(TransferBounds bounds, Clock::time_point start)
    : bounds_(bounds), start_(start) {}

void TransferWatch::moved(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  window_bytes_ += bytes;
}

void TransferWatch::waited(Clock::duration duration) {
  std::lock_guard lock(mutex_);
  window_waited_ += duration;
}

TransferWatch::Waiting::Waiting(TransferWatch* watch) : watch_(watch) {
  if (watch_ == nullptr) return;
  std::lock_guard lock(watch_->mutex_);
  // Overlapping waits count once: the first waiter starts the clock and the last one stops it.
  // Waits over 0-10 s and 5-15 s add 15 s, not 20 s.
  if (watch_->waiters_++ == 0) watch_->waiting_since_ = Clock::now();
}

TransferWatch::Waiting::~Waiting() {
  if (watch_ == nullptr) return;
  std::lock_guard lock(watch_->mutex_);
  if (--watch_->waiters_ == 0) watch_->window_waited_ += Clock::now() - watch_->waiting_since_;
}

// The caller must hold mutex_.
TransferWatch::Clock::duration TransferWatch::waited_now(Clock::time_point now) const {
  return window_waited_ + (waiters_ > 0 ? now - waiting_since_ : Clock::duration{});
}

std::optional<std::string> TransferWatch::stalled() {
  std::lock_guard lock(mutex_);
  if (ended_) return ended_;
  const Clock::time_point now = Clock::now();
  if (now >= start_ + bounds_.ceiling) {
    ended_ = "still running after " + duration_text(bounds_.ceiling);
    return ended_;
  }
  // A window closes once the operation has waited on the server for its length; a wait that
  // overslept the window's end is judged with the bytes of all it covered.
  if (waited_now(now) >= bounds_.floor_window) {
    if (window_bytes_ < bounds_.floor_bytes) {
      ended_ = "less than " + bytes_text(bounds_.floor_bytes) + " moved in " +
               duration_text(bounds_.floor_window);
      return ended_;
    }
    window_waited_ = {};
    window_bytes_ = 0;
    // A wait still open was judged up to now; without this the new window would count that time
    // again.
    if (waiters_ > 0) waiting_since_ = now;
  }
  return std::nullopt;
}

TransferWatch::Clock::time_point TransferWatch::next_check() const {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  const Clock::duration left = bounds_.floor_window - waited_now(now);
  const Clock::time_point window_end = now + std::max(left, Clock::duration{});
  return std::min(window_end, start_ + bounds_.ceiling);
}

SharedTransferWatch current_transfer_watch() { return current_watch; }

// The earlier watch comes back at the end, so scopes nest; each must end on its own thread, in
// reverse order.
ScopedTransferWatch::ScopedTransferWatch(SharedTransferWatch watch)
    : previous_(std::exchange(current_watch, std::move(watch))) {}

ScopedTransferWatch::~ScopedTransferWatch() { current_watch = std::move(previous_); }

std::string bytes_text(std::size_t bytes) {
  // Only whole multiples take a larger unit: 1536 stays "1536 bytes".
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string duration_text(std::chrono::milliseconds duration) {
  using namespace std::chrono;
  if (duration >= 1h && duration % 1h == 0ms) return std::to_string(duration / 1h) + " h";
  // Rounds to the nearest tenth: 2450 ms gives 2500 / 100 = 25 tenths, "2.5 s".
  const auto tenths = (duration.count() + 50) / 100;
  return tenths % 10 == 0 ? std::to_string(tenths / 10) + " s"
                          : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace vantrel
