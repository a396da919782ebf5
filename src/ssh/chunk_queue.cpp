/*
 * The two ends of the queue are handles on one shared QueueCore, which lives until the last of
 * them is gone. Its mutex guards the chunks, the two alive flags and the wake function. Every
 * change that can release a waiting side notifies the condition variable after the lock is
 * dropped; a new chunk or the sender's end also calls the wake function, for a receiver that
 * polls.
 */
#include "ssh/chunk_queue.hpp"

namespace vantrel::ssh {
namespace detail {

struct QueueCore {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> chunks;
  std::optional<size_t> capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> wake;

  // The function is copied under the lock and called after it is released, so it may itself call
  // try_receive(), which takes the same mutex.
  void call_wake() {
    std::function<void()> w;
    {
      std::lock_guard lock(mutex);
      w = wake;
    }
    if (w) w();
  }
};

}  // namespace detail

ChunkSender::ChunkSender(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {}

ChunkSender::~ChunkSender() {
  // A moved-from handle has no core and must not mark the queue closed.
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->sender_alive = false;
  }
  core_->changed.notify_all();
  core_->call_wake();
}

bool ChunkSender::send(Chunk chunk) {
  {
    std::unique_lock lock(core_->mutex);
    // Waits only while a bounded queue is full. The receiver's end also stops the wait, or the
    // sender would hang.
    core_->changed.wait(lock, [&] {
      return !core_->receiver_alive || !core_->capacity ||
             core_->chunks.size() < *core_->capacity;
    });
    if (!core_->receiver_alive) return false;
    core_->chunks.push_back(std::move(chunk));
  }
  core_->changed.notify_all();
  core_->call_wake();
  return true;
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {}

ChunkReceiver::~ChunkReceiver() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->chunks.clear();
    core_->wake = nullptr;
  }
  core_->changed.notify_all();
}

TryReceive ChunkReceiver::try_receive() {
  std::unique_lock lock(core_->mutex);
  if (!core_->chunks.empty()) {
    Chunk chunk = std::move(core_->chunks.front());
    core_->chunks.pop_front();
    lock.unlock();
    core_->changed.notify_all();
    return chunk;
  }
  // Looked at only once the queue is empty, so chunks left behind by a finished sender are still
  // delivered.
  if (!core_->sender_alive) return QueueClosed{};
  return QueueEmpty{};
}

std::optional<Chunk> ChunkReceiver::receive() {
  std::unique_lock lock(core_->mutex);
  core_->changed.wait(lock, [&] { return !core_->chunks.empty() || !core_->sender_alive; });
  if (core_->chunks.empty()) return std::nullopt;
  Chunk chunk = std::move(core_->chunks.front());
  core_->chunks.pop_front();
  lock.unlock();
  core_->changed.notify_all();
  return chunk;
}

void ChunkReceiver::set_wake(std::function<void()> wake) {
  std::lock_guard lock(core_->mutex);
  core_->wake = std::move(wake);
}

ChunkQueue make_chunk_queue(std::optional<size_t> capacity) {
  auto core = std::make_shared<detail::QueueCore>();
  core->capacity = capacity;
  return ChunkQueue{ChunkSender(core), ChunkReceiver(core)};
}

}  // namespace vantrel::ssh
