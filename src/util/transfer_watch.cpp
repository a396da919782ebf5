#include "util/transfer_watch.hpp"

#include <utility>

namespace vantrel {
namespace {

thread_local SharedTransferWatch current_watch;

}  // namespace

TransferWatch::TransferWatch(TransferBounds bounds, Clock::time_point start)
    : bounds_(bounds), start_(start), window_start_(start) {}

void TransferWatch::moved(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  window_bytes_ += bytes;
}

std::optional<std::string> TransferWatch::stalled() {
  std::lock_guard lock(mutex_);
  if (ended_) return ended_;
  const Clock::time_point now = Clock::now();
  if (now >= start_ + bounds_.ceiling) {
    ended_ = "still running after " + duration_text(bounds_.ceiling);
    return ended_;
  }
  // Window after window from the start, so a wait that overslept a window end is judged on
  // every whole window it covered (the bytes of all of them together).
  if (now >= window_start_ + bounds_.floor_window) {
    if (window_bytes_ < bounds_.floor_bytes) {
      ended_ = "less than " + bytes_text(bounds_.floor_bytes) + " moved in " +
               duration_text(bounds_.floor_window);
      return ended_;
    }
    const auto windows = (now - window_start_) / bounds_.floor_window;
    window_start_ += windows * bounds_.floor_window;
    window_bytes_ = 0;
  }
  return std::nullopt;
}

TransferWatch::Clock::time_point TransferWatch::next_check() const {
  std::lock_guard lock(mutex_);
  return std::min(window_start_ + bounds_.floor_window, start_ + bounds_.ceiling);
}

SharedTransferWatch current_transfer_watch() { return current_watch; }

ScopedTransferWatch::ScopedTransferWatch(SharedTransferWatch watch)
    : previous_(std::exchange(current_watch, std::move(watch))) {}

ScopedTransferWatch::~ScopedTransferWatch() { current_watch = std::move(previous_); }

std::string bytes_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string duration_text(std::chrono::milliseconds duration) {
  using namespace std::chrono;
  if (duration >= 1h && duration % 1h == 0ms) return std::to_string(duration / 1h) + " h";
  const auto tenths = (duration.count() + 50) / 100;
  return tenths % 10 == 0 ? std::to_string(tenths / 10) + " s"
                          : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace vantrel
