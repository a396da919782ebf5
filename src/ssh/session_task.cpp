#include "ssh/session_task.hpp"

#include <fmt/format.h>
#include <libssh/callbacks.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <variant>

#include "ssh/keepalive.hpp"
#include "ssh/libssh_handles.hpp"
#include "ssh/private_key.hpp"
#include "ssh/session_io.hpp"
#include "ssh/ssh_steps.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace vantrel::ssh {
namespace {

constexpr size_t kStderrLinesKept = 5;

// What the channel has told the pump, filled by libssh's channel callbacks.
struct ChannelEvents {
  ChunkSender* incoming = nullptr;
  TransferWatch* watch = nullptr;
  SharedErrorSlot error_slot;
  bool reader_gone = false;
  bool eof = false;
  bool closed = false;
  bool exit_status_seen = false;
  Clock::time_point last_activity = Clock::now();
  std::string stderr_partial;
  std::deque<std::string> stderr_tail;

  void stderr_line(std::string line) {
    std::string_view trimmed = trim(line);
    if (trimmed.empty()) return;
    std::string text = lossy_utf8(trimmed);
    log::ssh_transport().warn("Remote git command: {}", text);
    stderr_tail.push_back(std::move(text));
    if (stderr_tail.size() > kStderrLinesKept) stderr_tail.pop_front();
  }

  void take_stderr(std::string_view bytes) {
    stderr_partial += bytes;
    size_t newline;
    while ((newline = stderr_partial.find('\n')) != std::string::npos) {
      stderr_line(stderr_partial.substr(0, newline));
      stderr_partial.erase(0, newline + 1);
    }
  }

  void finish_stderr() {
    if (!stderr_partial.empty()) stderr_line(std::exchange(stderr_partial, {}));
  }

  // `text` followed by the last lines the remote command wrote to its error output.
  std::string with_stderr(std::string text) const {
    for (const auto& line : stderr_tail) text += "\n" + line;
    return text;
  }
};

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* events = static_cast<ChannelEvents*>(user);
  if (len == 0) return 0;  // an empty data message carries nothing; it is no end of stream
  events->last_activity = Clock::now();
  if (events->watch != nullptr) events->watch->moved(len);
  std::string_view bytes(static_cast<const char*>(data), len);
  if (is_stderr) {
    // The command's error output stays out of the Git byte stream, which it would corrupt.
    events->take_stderr(bytes);
  } else if (!events->reader_gone && !events->incoming->send(Chunk(bytes))) {
    events->reader_gone = true;
  }
  return int(len);
}

void on_eof(ssh_session, ssh_channel, void* user) { static_cast<ChannelEvents*>(user)->eof = true; }

void on_close(ssh_session, ssh_channel, void* user) {
  static_cast<ChannelEvents*>(user)->closed = true;
}

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  auto* events = static_cast<ChannelEvents*>(user);
  events->exit_status_seen = true;
  if (status == 0) return;
  std::string text = fmt::format("Remote git command exited with status {}", status);
  log::ssh_transport().warn("{}", text);
  events->error_slot->replace(text);
}

class GitCommandSession {
 public:
  GitCommandSession(SshRuntime::Strand strand, SessionRequest request, ChunkReceiver& outgoing,
                    ChunkSender& incoming, SharedErrorSlot error_slot, SessionTimings timings)
      : strand_(strand),
        request_(std::move(request)),
        outgoing_(outgoing),
        timings_(timings) {
    events_.incoming = &incoming;
    events_.watch = request_.watch.get();
    events_.error_slot = std::move(error_slot);
  }

  asio::awaitable<Status> run() {
    const auto& t = request_.target;
    auto key = load_private_key(request_.key_path);
    if (!key) {
      co_return fail(fmt::format("Failed to load SSH key '{}': {}", request_.key_path.string(),
                                 key.error()));
    }
    auto made = new_client_session(t.host, t.port, t.user);
    if (!made) co_return fail(connection_failed(made.error()));
    session_ = std::move(*made);
    io_.emplace(strand_, session_.get());

    if (auto connected =
            co_await connect_session(*io_, session_.get(), t.host, t.port, timings_.handshake);
        !connected) {
      co_return fail(connection_failed(connected.error()));
    }
    // From here on a server that stops answering ends the session by the keep-alive rule,
    // whichever step is waiting for it.
    keepalive_.emplace(KeepAliveRule{timings_.keepalive_interval, timings_.keepalive_max},
                       session_.get());
    auto auth = co_await authenticate(*io_, session_.get(), t.user, key->get(),
                                      timings_.handshake, &*keepalive_);
    if (auth.outcome == AuthOutcome::RequestFailed) {
      co_return fail(fmt::format("SSH authentication failed: {}", auth.error));
    }
    if (auth.outcome == AuthOutcome::Rejected) {
      co_return fail("SSH authentication rejected by server");
    }
    auto channel = co_await open_session_channel(*io_, session_.get(), timings_.handshake,
                                                 &*keepalive_);
    if (!channel) co_return fail(fmt::format("Failed to open SSH channel: {}", channel.error()));
    channel_ = std::move(*channel);

    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = &events_;
    callbacks_.channel_data_function = on_data;
    callbacks_.channel_eof_function = on_eof;
    callbacks_.channel_close_function = on_close;
    callbacks_.channel_exit_status_function = on_exit_status;
    ssh_set_channel_callbacks(channel_.get(), &callbacks_);

    std::string command = remote_command(request_.service, t.path);
    if (auto started = co_await exec_command(*io_, channel_.get(), command, timings_.handshake,
                                             &*keepalive_);
        !started) {
      co_return fail(fmt::format("Failed to exec '{}': {}", request_.service, started.error()));
    }

    co_await pump();
    events_.finish_stderr();
    finish();
    co_return Status{};
  }

  // Adds the remote command's last error lines to a failure text.
  std::string with_stderr(std::string text) {
    events_.finish_stderr();
    return events_.with_stderr(std::move(text));
  }

  ~GitCommandSession() { finish(); }

 private:
  std::string connection_failed(const std::string& cause) const {
    return fmt::format("SSH connection to {}:{} failed: {}", request_.target.host,
                       request_.target.port, cause);
  }

  void finish() {
    if (channel_) {
      ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
      ssh_channel_close(channel_.get());
      channel_.reset();
    }
    if (io_) io_.reset();  // stop watching the socket before libssh closes it
    if (session_) {
      ssh_disconnect(session_.get());
      session_.reset();
    }
  }

  // True when the session must end: the inactivity limit has passed, or the server has let
  // the keep-alive rule pass without a byte. Sends a keep-alive when one is due.
  bool server_gone() {
    if (Clock::now() >= events_.last_activity + timings_.inactivity) return true;
    if (request_.watch) {
      if (auto why = request_.watch->stalled()) {
        const std::string text = "SSH transfer with " + request_.target.host + " stopped: " + *why;
        log::ssh_transport().error("{}", text);
        events_.error_slot->put_if_empty(text);
        return true;
      }
    }
    return !keepalive_->check(*io_);
  }

  // The end of the next wait: the next keep-alive, the inactivity limit or the operation's
  // next progress check, whichever is first.
  Clock::time_point next_check() const {
    const Clock::time_point due =
        std::min(keepalive_->next_due(), events_.last_activity + timings_.inactivity);
    return request_.watch ? std::min(due, request_.watch->next_check()) : due;
  }

  // Writes one chunk whole to the channel. False when the pump must end.
  asio::awaitable<bool> write_chunk(const Chunk& chunk) {
    size_t written = 0;
    for (;;) {
      int n = ssh_channel_write(channel_.get(), chunk.data() + written,
                                uint32_t(chunk.size() - written));
      if (n < 0) {
        log::ssh_transport().error("Failed to write to SSH channel: {}",
                                   library_error(session_.get()));
        co_return false;
      }
      // Only bytes that went out count as activity: a server that has stopped taking data
      // (its window stays shut) must still meet the inactivity and keep-alive rules.
      if (n > 0) {
        events_.last_activity = Clock::now();
        if (request_.watch) request_.watch->moved(size_t(n));
      }
      written += size_t(n);
      if (written >= chunk.size()) co_return true;
      if (server_gone()) co_return false;
      co_await io_->wait(next_check());
      if (ssh_channel_is_closed(channel_.get())) {
        log::ssh_transport().error("Failed to write to SSH channel: {}",
                                   "the channel is closed");
        co_return false;
      }
    }
  }

  asio::awaitable<void> pump() {
    outgoing_.set_wake(io_->waker());
    bool writer_open = true;
    std::optional<Clock::time_point> eof_deadline;

    for (;;) {
      // Let libssh read what has arrived; the callbacks take it.
      if (!io_->process_incoming()) co_return;  // the session is lost
      if (events_.reader_gone || events_.closed) co_return;
      if (events_.eof) {
        // The exit status usually follows the end-of-file: wait a moment for it.
        if (events_.exit_status_seen) co_return;
        if (!eof_deadline) eof_deadline = Clock::now() + timings_.exit_status_grace;
        if (Clock::now() >= *eof_deadline) co_return;
      }

      if (writer_open && !events_.eof) {
        TryReceive next = outgoing_.try_receive();
        if (auto* chunk = std::get_if<Chunk>(&next)) {
          if (!co_await write_chunk(*chunk)) co_return;
          continue;
        }
        if (std::holds_alternative<QueueClosed>(next)) {
          writer_open = false;
          ssh_channel_send_eof(channel_.get());
          continue;
        }
      }

      if (server_gone()) co_return;
      Clock::time_point deadline = next_check();
      if (eof_deadline) deadline = std::min(deadline, *eof_deadline);
      co_await io_->wait(deadline);
    }
  }

  SshRuntime::Strand strand_;
  SessionRequest request_;
  ChunkReceiver& outgoing_;
  SessionTimings timings_;
  ChannelEvents events_;
  ssh_channel_callbacks_struct callbacks_{};
  SshSession session_;
  std::optional<SessionIo> io_;
  std::optional<KeepAlive> keepalive_;
  SshChannel channel_;
};

// Asio allocates a coroutine frame with its own operator new (through its per-thread frame
// recycler) and frees it with the matching operator delete; GCC 12 sees only the inlined
// aligned allocation inside the recycler and reports the pair as mismatched. The pair is
// Asio's own and matched, so that one diagnostic is silenced for this coroutine alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> session_task(SshRuntime::Strand strand, SessionRequest request,
                                   ChunkReceiver outgoing, ChunkSender incoming,
                                   SharedErrorSlot error_slot, SessionTimings timings) {
  std::string failure;
  {
    GitCommandSession session(strand, std::move(request), outgoing, incoming, error_slot,
                              timings);
    try {
      auto outcome = co_await session.run();
      if (!outcome) {
        failure = session.with_stderr(outcome.error());
      } else if (auto status_text = error_slot->take()) {
        error_slot->replace(session.with_stderr(std::move(*status_text)));
      }
    } catch (const std::exception& e) {
      failure = fmt::format("internal error: {}", e.what());
    }
  }
  if (!failure.empty()) {
    log::ssh_transport().error("SSH session error: {}", failure);
    error_slot->put_if_empty(failure);
  }
  // Leaving here releases both queue ends: the reader sees the end after the last chunk.
}
#pragma GCC diagnostic pop

}  // namespace

void start_session_task(SshRuntime& runtime, SessionRequest request, ChunkReceiver outgoing,
                        ChunkSender incoming, SharedErrorSlot error_slot,
                        SessionTimings timings) {
  runtime.spawn([request = std::move(request), outgoing = std::move(outgoing),
                 incoming = std::move(incoming), error_slot = std::move(error_slot),
                 timings](SshRuntime::Strand strand) mutable {
    return session_task(strand, std::move(request), std::move(outgoing), std::move(incoming),
                        std::move(error_slot), timings);
  });
}

}  // namespace vantrel::ssh
