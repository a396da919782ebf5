#pragma once
// The bridge between libgit2's blocking reads and writes and one session task: the session
// state that a subtransport keeps (its two queue ends, the error slot and the unread rest of
// a chunk) and the stream that libgit2 reads and writes.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "ssh/chunk_queue.hpp"
#include "ssh/error_slot.hpp"
#include "util/result.hpp"

namespace vantrel::ssh {

inline constexpr const char* kSessionClosed = "SSH session closed";
inline constexpr const char* kChannelClosed = "SSH channel closed";

struct SshSessionState {
  std::shared_ptr<ChunkReceiver> from_remote;
  std::string pending;
  std::shared_ptr<ChunkSender> to_remote;
  SharedErrorSlot session_error;
  size_t pending_pos = 0;
};

// The lock-guarded place of a subtransport's current session, shared with its streams.
struct SessionSlot {
  std::mutex mutex;
  std::optional<SshSessionState> state;
  // The stream that the listing action handed out, which the later actions hand out again.
  void* current_stream = nullptr;
};

using SharedSessionSlot = std::shared_ptr<SessionSlot>;

class SshStream {
 public:
  explicit SshStream(SharedSessionSlot slot) : slot_(std::move(slot)) {}

  // Bytes placed in `buffer` (at least 1 while data flows, 0 at the end) or an error text.
  // Never returns bytes of two chunks at once.
  Result<size_t> read(std::span<char> buffer);
  // Takes all of `bytes`, waiting while the outgoing queue is full.
  Result<size_t> write(std::string_view bytes);
  Status flush() { return {}; }

  const SharedSessionSlot& slot() const { return slot_; }

 private:
  SharedSessionSlot slot_;
};

}  // namespace vantrel::ssh
