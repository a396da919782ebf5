#include "ssh/ssh_steps.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "ssh/client_handler.hpp"
#include "ssh/host_key_algorithms.hpp"
#include "ssh/keepalive.hpp"
#include "ssh/known_hosts.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::ssh {

std::string library_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  if (text == nullptr || *text == '\0') return "unknown error";
  return text;
}

Result<SshSession> new_client_session(const std::string& host, uint16_t port,
                                      const std::string& user) {
  SshSession session(ssh_new());
  if (!session) return fail("cannot create an SSH session");
  int no = 0;
  unsigned int port_value = port;
  const std::string host_keys =
      host_key_algorithms(recorded_key_types(default_known_hosts_file(), host, port));
  if (ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port_value) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_USER, user.c_str()) != SSH_OK ||
      ssh_options_set(session.get(), SSH_OPTIONS_HOSTKEYS, host_keys.c_str()) != SSH_OK) {
    return fail(library_error(session.get()));
  }
  ssh_set_blocking(session.get(), 0);
  return session;
}

namespace {

using namespace asio::experimental::awaitable_operators;

// Repeats `call` while it answers `again`, waiting on `io` between tries. Gives back the
// last answer, or nothing when the step has been idle for `idle_limit` or the server has let
// the keep-alive rule pass. Without a keep-alive rule every sign of life from the server moves
// the idle limit on; with one, the server's answers to keep-alives would do that for ever,
// so the limit then counts from the start of the step.
template <class Call>
asio::awaitable<std::optional<int>> repeat_until_done(SessionIo& io, int again, Call call,
                                                      std::chrono::milliseconds idle_limit,
                                                      KeepAlive* keepalive = nullptr) {
  Clock::time_point deadline = Clock::now() + idle_limit;
  for (;;) {
    int rc = call();
    if (rc != again) co_return rc;
    if (Clock::now() >= deadline) co_return std::nullopt;
    if (keepalive != nullptr && !keepalive->check(io)) co_return std::nullopt;
    Clock::time_point until = keepalive ? std::min(deadline, keepalive->next_due()) : deadline;
    WaitEnd end = co_await io.wait(until);
    if (end == WaitEnd::Socket && keepalive == nullptr) {
      deadline = io.last_server_data() + idle_limit;
    }
  }
}

// Resolves the host and opens the TCP connection on the runtime, so that neither blocks a
// worker; gives back the connected socket's descriptor, now owned by the caller.
asio::awaitable<Result<int>> open_tcp_connection(const SshRuntime::Strand& strand,
                                                 const std::string& host, uint16_t port,
                                                 std::chrono::milliseconds idle_limit) {
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  asio::steady_timer limit(strand);
  limit.expires_after(idle_limit);
  asio::ip::tcp::resolver resolver(strand);
  auto resolved = co_await (resolver.async_resolve(host, std::to_string(port), token) ||
                            limit.async_wait(token));
  if (resolved.index() == 1) co_return fail("timed out");
  auto [resolve_error, endpoints] = std::get<0>(resolved);
  if (resolve_error) co_return fail(resolve_error.message());

  asio::ip::tcp::socket socket(strand);
  limit.expires_after(idle_limit);
  auto connected = co_await (asio::async_connect(socket, endpoints, token) ||
                             limit.async_wait(token));
  if (connected.index() == 1) co_return fail("timed out");
  auto [connect_error, endpoint] = std::get<0>(connected);
  if (connect_error) co_return fail(connect_error.message());
  int fd = socket.release();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  co_return fd;
}

// ssh_connect driven to its end before an absolute deadline. libssh reads whatever the server
// sends before its version line and handles one line of it per call: a server that sends
// lines without end would keep the socket ready (a worker spinning) and libssh's buffer
// growing, so the bytes before the version line are capped.
asio::awaitable<Status> exchange_versions_and_keys(SessionIo& io, ssh_session session,
                                                   std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const int rc = ssh_connect(session);
    if (rc == SSH_OK) co_return Status{};
    if (rc != SSH_AGAIN) co_return fail(library_error(session));
    if (ssh_get_serverbanner(session) == nullptr &&
        io.bytes_from_server() > bounds::kSshPreBannerBytes) {
      co_return fail("the server sent more than " + std::to_string(bounds::kSshPreBannerBytes / 1024) +
                     " KiB before its version line");
    }
    if (Clock::now() >= deadline) co_return fail("timed out");
    co_await io.wait(deadline);
  }
}

}  // namespace

asio::awaitable<Status> connect_session(SessionIo& io, ssh_session session,
                                        const std::string& host, uint16_t port,
                                        std::chrono::milliseconds idle_limit) {
  auto fd = co_await open_tcp_connection(io.strand(), host, port, idle_limit);
  if (!fd) co_return fail(fd.error());
  socket_t socket = *fd;
  if (ssh_options_set(session, SSH_OPTIONS_FD, &socket) != SSH_OK) {
    ::close(socket);
    co_return fail(library_error(session));
  }
  auto exchange = co_await exchange_versions_and_keys(io, session, idle_limit);
  if (!exchange) co_return fail(exchange.error());
  SshClientHandler handler(host, port);
  if (auto verified = handler.verify_host_key(session); !verified) {
    co_return fail(verified.error());
  }
  co_return Status{};
}

asio::awaitable<AuthResult> authenticate(SessionIo& io, ssh_session session,
                                         const std::string& user, ssh_key key,
                                         std::chrono::milliseconds idle_limit,
                                         KeepAlive* keepalive) {
  auto rc = co_await repeat_until_done(
      io, SSH_AUTH_AGAIN,
      [&] { return ssh_userauth_publickey(session, user.c_str(), key); }, idle_limit,
      keepalive);
  if (!rc) co_return AuthResult{AuthOutcome::Rejected, {}};
  if (*rc == SSH_AUTH_SUCCESS) co_return AuthResult{AuthOutcome::Accepted, {}};
  // A session lost while the answer was awaited counts as a refusal.
  if (*rc == SSH_AUTH_ERROR && ssh_is_connected(session)) {
    co_return AuthResult{AuthOutcome::RequestFailed, library_error(session)};
  }
  co_return AuthResult{AuthOutcome::Rejected, {}};
}

asio::awaitable<Result<SshChannel>> open_session_channel(SessionIo& io, ssh_session session,
                                                         std::chrono::milliseconds idle_limit,
                                                         KeepAlive* keepalive) {
  SshChannel channel(ssh_channel_new(session));
  if (!channel) co_return fail(library_error(session));
  auto rc = co_await repeat_until_done(
      io, SSH_AGAIN, [&] { return ssh_channel_open_session(channel.get()); }, idle_limit,
      keepalive);
  if (!rc) co_return fail("timed out");
  if (*rc != SSH_OK) co_return fail(library_error(session));
  co_return channel;
}

asio::awaitable<Status> exec_command(SessionIo& io, ssh_channel channel,
                                     const std::string& command,
                                     std::chrono::milliseconds idle_limit,
                                     KeepAlive* keepalive) {
  auto rc = co_await repeat_until_done(
      io, SSH_AGAIN, [&] { return ssh_channel_request_exec(channel, command.c_str()); },
      idle_limit, keepalive);
  if (!rc) co_return fail("timed out");
  if (*rc != SSH_OK) co_return fail(library_error(ssh_channel_get_session(channel)));
  co_return Status{};
}

}  // namespace vantrel::ssh
