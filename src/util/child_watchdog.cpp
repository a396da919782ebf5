/*
 * Feeds the I/O and CPU use of the children's process groups into the shared watch, whose verdict
 * look() returns. Callers alternate poll_timeout() and look(), and report their own pipe reads
 * through moved().
 */
#include "util/child_watchdog.hpp"

#include <algorithm>
#include <utility>

namespace vantrel {

ChildWatchdog::ChildWatchdog(SharedTransferWatch watch) : watch_(std::move(watch)) {}

void ChildWatchdog::add_group(pid_t group) { groups_.emplace_back(group); }

void ChildWatchdog::moved(std::size_t bytes) {
  if (watch_) watch_->moved(bytes);
}

int ChildWatchdog::poll_timeout() const {
  if (!watch_) return -1;
  const Clock::time_point until = std::min(watch_->next_check(), Clock::now() + kLookEvery);
  // Rounding up turns 0.4 ms left into 1, not a busy poll of 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

std::optional<std::string> ChildWatchdog::look() {
  if (!watch_) return std::nullopt;
  const Clock::time_point now = Clock::now();
  ProcessGroupIo::Sample done;
  for (ProcessGroupIo& group : groups_) {
    const ProcessGroupIo::Sample sample = group.since_last();
    done.bytes += sample.bytes;
    done.cpu += sample.cpu;
  }
  watch_->moved(done.bytes);
  // Over a 1000 ms gap, 400 ms of CPU counts the whole gap as waiting; 500 ms counts none.
  if (done.cpu * 2 < now - last_look_) watch_->waited(now - last_look_);
  last_look_ = now;
  return watch_->stalled();
}

}  // namespace vantrel
