/*
 * Turns a stream of file notifications into batches of settled paths. The reader thread records
 * each path with the time of its last change; the debouncer thread takes out the paths that have
 * been quiet long enough and passes them to the handler. One mutex guards the pending paths, the
 * errors, the raw listener and the stop flag. Stopping needs two signals, as the reader sleeps in
 * poll and the debouncer on a condition variable.
 */
#include "commands/watcher/debounced_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/io_error_text.hpp"

namespace vantrel::commands {

Result<std::unique_ptr<DebouncedWatcher>> DebouncedWatcher::create(
    std::chrono::milliseconds debounce, WatchHandler handler) {
  auto inotify = RecursiveInotify::create();
  if (!inotify) return fail(inotify.error());
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return fail(io_error_text(errno));
  return std::unique_ptr<DebouncedWatcher>(
      new DebouncedWatcher(std::move(*inotify), stop_fd, debounce, std::move(handler)));
}

DebouncedWatcher::DebouncedWatcher(std::unique_ptr<RecursiveInotify> inotify, int stop_fd,
                                   std::chrono::milliseconds debounce, WatchHandler handler)
    : inotify_(std::move(inotify)),
      stop_fd_(stop_fd),
      debounce_(debounce),
      handler_(std::move(handler)) {
  // The threads start in the body, once every member they use has been built.
  reader_ = std::thread([this] { read_loop(); });
  debouncer_ = std::thread([this] { debounce_loop(); });
}

// Both threads are joined before the descriptor is closed, so the reader never polls a closed one.
// The handler must not destroy its own watcher: a thread cannot join itself.
DebouncedWatcher::~DebouncedWatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  reader_.join();
  debouncer_.join();
  ::close(stop_fd_);
}

Status DebouncedWatcher::watch_recursive(const std::filesystem::path& root,
                                         const std::filesystem::path& skip) {
  return inotify_->add_tree(root, skip, [this](WatchError error) { note_error(std::move(error)); });
}

// The listener is called with the mutex held, here and later, so it must not call back into this
// function or flush.
void DebouncedWatcher::listen_raw(RawListener listener) {
  std::lock_guard lock(mutex_);
  raw_ = std::move(listener);
  if (had_error_ && raw_.error) raw_.error();
}

void DebouncedWatcher::flush() {
  auto on_error = [this](WatchError error) { note_error(std::move(error)); };
  inotify_->drain([this](const std::filesystem::path& path) { note_change(path); }, on_error);
  // A root folder lost, or watched afresh just now: a change of the root itself, which no
  // listener narrows down (told to the listener only: there is nothing to deliver).
  if (inotify_->root_unsure(on_error)) {
    // Locked only after root_unsure has returned, because on_error takes the same mutex.
    std::lock_guard lock(mutex_);
    if (raw_.change) raw_.change(inotify_->root());
  }
}

void DebouncedWatcher::note_change(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    // A repeated change overwrites the time, so a path that keeps changing stays pending until it
    // goes quiet.
    pending_[path.string()] = Clock::now();
    if (raw_.change) raw_.change(path);
  }
  wake_.notify_all();
}

void DebouncedWatcher::note_error(WatchError error) {
  {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(error));
    had_error_ = true;
    if (raw_.error) raw_.error();
  }
  wake_.notify_all();
}

void DebouncedWatcher::read_loop() {
  pollfd fds[2] = {{inotify_->fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any failure but an interrupted wait is reported once and ends the reader.
      note_error(WatchError{"Io(" + io_error_text(errno) + ")", {}});
      return;
    }
    if (fds[1].revents != 0) return;
    inotify_->drain([this](const std::filesystem::path& path) { note_change(path); },
                    [this](WatchError error) { note_error(std::move(error)); });
  }
}

void DebouncedWatcher::debounce_loop() {
  // Settled paths are looked for a few times per debounce period, so paths that settle
  // close together leave in one batch.
  const auto tick = std::max(debounce_ / 4, std::chrono::milliseconds(1));
  std::unique_lock lock(mutex_);
  for (;;) {
    // With nothing to do, sleeps until woken; with only paths pending, sleeps one tick, which new
    // changes do not cut short; with errors waiting, does not sleep.
    if (pending_.empty() && errors_.empty()) {
      wake_.wait(lock, [this] { return stopping_ || !pending_.empty() || !errors_.empty(); });
    } else if (errors_.empty()) {
      wake_.wait_for(lock, tick, [this] { return stopping_ || !errors_.empty(); });
    }
    if (stopping_) return;

    std::vector<WatchError> errors;
    errors.swap(errors_);
    WatchBatch batch;
    const auto now = Clock::now();
    const bool any_settled = std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
      return now - entry.second >= debounce_;
    });
    if (any_settled) {
      // Paths that settle within the next look go along, so that one burst of changes is
      // one batch whatever the timing of the looks.
      std::erase_if(pending_, [&](const auto& entry) {
        // With a debounce of 400 ms the tick is 100 ms: once one path is 400 ms old, another of
        // 320 ms leaves with it, while one of 250 ms stays.
        if (now - entry.second < debounce_ - tick) return false;
        batch.emplace_back(entry.first);
        return true;
      });
    }
    if (errors.empty() && batch.empty()) continue;

    // Unlocked so that a slow handler does not hold up the reader, which needs the mutex to note
    // changes.
    lock.unlock();
    for (const auto& error : errors) handler_(error);
    if (!batch.empty()) handler_(batch);
    lock.lock();
    if (stopping_) return;
  }
}

}  // namespace vantrel::commands
