/*
 * Parks a session's coroutine until its socket, a timer or a waker ends the wait, and lets libssh
 * handle packets between waits. Wakers post to the session's strand instead of touching the timer
 * directly, so the woken flag needs no lock. The socket is only borrowed for watching, and
 * libssh's own byte counter shows when the server last sent something.
 */
#include "ssh/session_io.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace vantrel::ssh {

using namespace asio::experimental::awaitable_operators;

namespace {

// A wait never lasts longer than this, so that nothing libssh keeps to itself can stall a
// session for long.
constexpr auto kLongestWait = std::chrono::milliseconds(500);

}  // namespace

// Shared with each waker, so one that outlives the SessionIo finds a null timer, not a dangling
// one.
struct SessionIo::WakeState {
  asio::steady_timer* timer = nullptr;
  bool woken = false;
};

SessionIo::SessionIo(SshRuntime::Strand strand, ssh_session session)
    : strand_(strand), session_(session), timer_(strand), wake_(std::make_shared<WakeState>()) {
  wake_->timer = &timer_;
  ssh_set_counters(session_, &socket_counter_, &packet_counter_);
}

void SessionIo::note_server_traffic() {
  if (socket_counter_.in_bytes != bytes_seen_) {
    bytes_seen_ = socket_counter_.in_bytes;
    last_server_data_ = Clock::now();
  }
}

bool SessionIo::process_incoming() {
  // Channel polling stops handling packets once the server's end-of-file is in, which would
  // leave its exit status and close unread: an event loop handles every packet.
  if (event_ == nullptr) {
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) return false;
  }
  int rc = ssh_event_dopoll(event_, 0);
  note_server_traffic();
  // A poll error ends the session only if libssh also reports it disconnected.
  return rc != SSH_ERROR || ssh_is_connected(session_);
}

SessionIo::~SessionIo() {
  if (event_) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  ssh_set_counters(session_, nullptr, nullptr);
  wake_->timer = nullptr;
  detach();
}

void SessionIo::detach() {
  if (socket_) {
    // Destroying a descriptor that still holds the socket would close it under libssh.
    socket_->release();
    socket_.reset();
  }
}

void SessionIo::attach_if_needed() {
  if (socket_) return;
  socket_t fd = ssh_get_fd(session_);
  if (fd == SSH_INVALID_SOCKET) return;
  socket_.emplace(strand_, fd);
}

std::function<void()> SessionIo::waker() {
  return [strand = strand_, state = wake_] {
    asio::post(strand, [state] {
      state->woken = true;
      if (state->timer) state->timer->cancel();
    });
  };
}

asio::awaitable<WaitEnd> SessionIo::wait(Clock::time_point deadline) {
  // A wake posted while nothing waited has no timer wait to cancel; the flag keeps it for this
  // call.
  if (wake_->woken) {
    wake_->woken = false;
    co_return WaitEnd::Woken;
  }
  attach_if_needed();
  Clock::time_point now = Clock::now();
  bool capped = deadline > now + kLongestWait;
  timer_.expires_at(capped ? now + kLongestWait : deadline);
  // as_tuple turns a cancelled timer's error into an ordinary result. As an exception it would not
  // satisfy ||, which would go on waiting for the socket.
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  std::size_t winner = 0;
  if (!socket_) {
    co_await timer_.async_wait(token);
    winner = 1;
  } else if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) {
    // Write readiness is watched only while libssh has output pending, since an idle socket is
    // usually writable and would end each wait at once.
    auto result = co_await (socket_->async_wait(asio::posix::descriptor_base::wait_read, token) ||
                            timer_.async_wait(token) ||
                            socket_->async_wait(asio::posix::descriptor_base::wait_write, token));
    winner = result.index() == 2 ? 2 : result.index();
  } else {
    auto result = co_await (socket_->async_wait(asio::posix::descriptor_base::wait_read, token) ||
                            timer_.async_wait(token));
    winner = result.index();
  }
  if (winner == 0) last_server_data_ = Clock::now();
  note_server_traffic();
  // Checked before the winner, because a waker's cancel makes the timer win and would look like an
  // expiry.
  if (wake_->woken) {
    wake_->woken = false;
    co_return WaitEnd::Woken;
  }
  // With a deadline 2 s away the timer fires after 500 ms and gives Socket, so the caller polls
  // libssh again; with 300 ms left it gives Deadline.
  if (winner == 1) co_return capped ? WaitEnd::Socket : WaitEnd::Deadline;
  co_return WaitEnd::Socket;
}

}  // namespace vantrel::ssh
