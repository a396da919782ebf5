/*
 * Connects libgit2's blocking calls to the chunk queues of a session task. A read serves the
 * unread rest of the last chunk first, then a chunk already queued, and waits only when both are
 * missing. The slot's mutex guards the session state but is released before a wait or a send, so a
 * close can get in meanwhile.
 */
#include "ssh/stream.hpp"

#include <algorithm>
#include <cstring>
#include <variant>

#include "ssh/runtime.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::ssh {
namespace {

// Copies what fits of `chunk` into `buffer`; a longer chunk becomes the state's pending rest.
size_t take_from_chunk(SshSessionState& state, Chunk chunk, std::span<char> buffer) {
  size_t count = std::min(chunk.size(), buffer.size());
  std::memcpy(buffer.data(), chunk.data(), count);
  if (count < chunk.size()) {
    // Replaces `pending` outright, so the old rest must be used up first. With 10 bytes and a
    // buffer of 4, position 4 is kept; a next read of 8 gets the other 6 and clears it.
    state.pending = std::move(chunk);
    state.pending_pos = count;
  }
  return count;
}

}  // namespace

Result<size_t> SshStream::read(std::span<char> buffer) {
  std::shared_ptr<ChunkReceiver> receiver;
  SharedErrorSlot error_slot;
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->state) return fail(kSessionClosed);
    SshSessionState& state = *slot_->state;

    if (state.pending_pos < state.pending.size()) {
      size_t count = std::min(state.pending.size() - state.pending_pos, buffer.size());
      std::memcpy(buffer.data(), state.pending.data() + state.pending_pos, count);
      state.pending_pos += count;
      if (state.pending_pos == state.pending.size()) {
        state.pending.clear();
        state.pending_pos = 0;
      }
      return count;
    }

    TryReceive looked = state.from_remote->try_receive();
    if (auto* chunk = std::get_if<Chunk>(&looked)) {
      return take_from_chunk(state, std::move(*chunk), buffer);
    }
    if (std::holds_alternative<QueueClosed>(looked)) {
      if (auto text = state.session_error->take()) return fail(std::move(*text));
      return 0;
    }
    receiver = state.from_remote;
    error_slot = state.session_error;
  }

  // Wait without the lock, holding shares of the queue and of the error slot. The operation's
  // watch counts the wait as time spent waiting on the server.
  std::optional<Chunk> chunk = [&] {
    const SharedTransferWatch watch = current_transfer_watch();
    const TransferWatch::Waiting waiting(watch.get());
    return receiver->receive();
  }();
  // A queue that closes during the wait is an error, unlike one found closed above, which ends the
  // data with 0.
  if (!chunk) {
    if (auto text = error_slot->take()) return fail(std::move(*text));
    return fail(kChannelClosed);
  }
  std::lock_guard lock(slot_->mutex);
  // The session may have been closed during the wait; the received chunk is then dropped.
  if (!slot_->state) return fail(kSessionClosed);
  return take_from_chunk(*slot_->state, std::move(*chunk), buffer);
}

Result<size_t> SshStream::write(std::string_view bytes) {
  std::shared_ptr<ChunkSender> sender;
  Chunk chunk;
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->state) return fail(kSessionClosed);
    sender = slot_->state->to_remote;
    // The chunk owns a copy because the queue may hold it after this call returns.
    chunk.assign(bytes.data(), bytes.size());
  }
  if (auto runtime = ssh_runtime(); !runtime) return fail(runtime.error());
  const bool sent = [&] {
    const SharedTransferWatch watch = current_transfer_watch();
    const TransferWatch::Waiting waiting(watch.get());  // a full queue waits on the server
    return sender->send(std::move(chunk));
  }();
  if (!sent) return fail(kChannelClosed);
  return bytes.size();
}

}  // namespace vantrel::ssh
