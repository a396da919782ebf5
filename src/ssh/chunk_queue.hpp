#pragma once
// A queue of byte chunks between the libgit2 thread and a session task on the SSH runtime.
// Each side holds its end as an RAII handle: when every sender is gone the receiver sees the
// queue closed after the last chunk, and when the receiver is gone a send fails. A bounded
// queue makes its sender wait for room; an unbounded one never waits.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace vantrel::ssh {

using Chunk = std::string;

namespace detail {
struct QueueCore;
}

// What a look at the queue without waiting finds.
struct QueueEmpty {};
struct QueueClosed {};
using TryReceive = std::variant<Chunk, QueueEmpty, QueueClosed>;

class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<detail::QueueCore> core);
  ~ChunkSender();
  ChunkSender(ChunkSender&&) noexcept = default;
  ChunkSender& operator=(ChunkSender&&) = delete;
  ChunkSender(const ChunkSender&) = delete;

  // Puts `chunk` in, waiting for room in a bounded queue. False when the receiver is gone.
  bool send(Chunk chunk);

 private:
  std::shared_ptr<detail::QueueCore> core_;
};

class ChunkReceiver {
 public:
  explicit ChunkReceiver(std::shared_ptr<detail::QueueCore> core);
  ~ChunkReceiver();
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) = delete;
  ChunkReceiver(const ChunkReceiver&) = delete;

  TryReceive try_receive();
  // Waits for the next chunk; nothing once the queue is closed and drained.
  std::optional<Chunk> receive();
  // `wake` is called (from the sender's thread, without the queue's lock) whenever a chunk
  // arrives or the last sender goes, so an asynchronous receiver can look again.
  void set_wake(std::function<void()> wake);

 private:
  std::shared_ptr<detail::QueueCore> core_;
};

struct ChunkQueue {
  ChunkSender sender;
  ChunkReceiver receiver;
};

// `capacity` limits the number of waiting chunks; nothing means unbounded.
ChunkQueue make_chunk_queue(std::optional<size_t> capacity);

}  // namespace vantrel::ssh
