#pragma once
// The steps of an SSH client session that the Git transport and the provider test share,
// each driven to its end in non-blocking mode. Each gives back the library's own error text
// on failure; the callers wrap it in their texts. A step that waits longer than its idle
// limit fails as timed out; the steps after the key exchange also end when a keep-alive rule,
// if one is given, finds the server silent.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "ssh/keepalive.hpp"
#include "ssh/libssh_handles.hpp"
#include "ssh/session_io.hpp"
#include "util/result.hpp"

namespace vantrel::ssh {

// A new session for user@host:port in non-blocking mode that reads no configuration file and
// asks first for the host-key types already recorded for the host.
Result<SshSession> new_client_session(const std::string& host, uint16_t port,
                                      const std::string& user);

// Connects, runs the key exchange and applies the host-key rule, all within `idle_limit` from
// the start however much the server sends (a server that talks without end never moves the
// deadline on). Before its version line the server may send at most
// bounds::kSshPreBannerBytes.
asio::awaitable<Status> connect_session(SessionIo& io, ssh_session session,
                                        const std::string& host, uint16_t port,
                                        std::chrono::milliseconds idle_limit);

enum class AuthOutcome { Accepted, Rejected, RequestFailed };
struct AuthResult {
  AuthOutcome outcome;
  std::string error;  // the library's text for RequestFailed
};

// Public-key login. libssh picks the RSA signature hash from the server's "server-sig-algs".
asio::awaitable<AuthResult> authenticate(SessionIo& io, ssh_session session,
                                         const std::string& user, ssh_key key,
                                         std::chrono::milliseconds idle_limit,
                                         KeepAlive* keepalive = nullptr);

asio::awaitable<Result<SshChannel>> open_session_channel(SessionIo& io, ssh_session session,
                                                         std::chrono::milliseconds idle_limit,
                                                         KeepAlive* keepalive = nullptr);

// Sends the exec request; libssh takes the server's reply inside this step, so a refusal
// fails here.
asio::awaitable<Status> exec_command(SessionIo& io, ssh_channel channel,
                                     const std::string& command,
                                     std::chrono::milliseconds idle_limit,
                                     KeepAlive* keepalive = nullptr);

// The library's last error text for `session`, never empty.
std::string library_error(ssh_session session);

}  // namespace vantrel::ssh
