#pragma once
// Drives one libssh session in non-blocking mode on the SSH runtime: after a libssh call
// answers "again", the session's coroutine waits here until the socket is ready for libssh,
// someone wakes it (a chunk for the server has arrived), or a deadline passes.
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <libssh/libssh.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ssh/runtime.hpp"

namespace vantrel::ssh {

using Clock = std::chrono::steady_clock;

enum class WaitEnd { Socket, Woken, Deadline };

class SessionIo {
 public:
  SessionIo(SshRuntime::Strand strand, ssh_session session);
  ~SessionIo();
  SessionIo(const SessionIo&) = delete;
  SessionIo& operator=(const SessionIo&) = delete;

  // Waits at most until `deadline`. Socket means the socket became readable or writable;
  // the caller then lets libssh look again.
  asio::awaitable<WaitEnd> wait(Clock::time_point deadline);

  // A function that any thread may call to end the current (or next) wait with Woken.
  std::function<void()> waker();

  // Lets libssh read and handle whatever the server has sent, without waiting. Channel
  // callbacks run inside. False when the session is lost.
  bool process_incoming();

  const SshRuntime::Strand& strand() const { return strand_; }

  // Stops watching the socket without closing it; libssh owns it. Call before libssh closes.
  void detach();

  // The last time anything arrived from the server, as of the last note_server_traffic().
  Clock::time_point last_server_data() const { return last_server_data_; }
  // Looks whether libssh has read bytes from the server since the last look.
  void note_server_traffic();
  // Every byte libssh has read from the server's socket so far.
  uint64_t bytes_from_server() const { return socket_counter_.in_bytes; }

 private:
  struct WakeState;
  void attach_if_needed();

  SshRuntime::Strand strand_;
  ssh_session session_;
  std::optional<asio::posix::stream_descriptor> socket_;
  asio::steady_timer timer_;
  std::shared_ptr<WakeState> wake_;
  Clock::time_point last_server_data_ = Clock::now();
  ssh_counter_struct socket_counter_{};
  ssh_counter_struct packet_counter_{};
  uint64_t bytes_seen_ = 0;
  ssh_event event_ = nullptr;
};

}  // namespace vantrel::ssh
