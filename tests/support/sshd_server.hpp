#pragma once
// A real OpenSSH server on 127.0.0.1 for one test: its own host key, one client key allowed
// to log in as the current user, a free port picked at run time. Its sessions run with an
// empty home of their own, never the machine user's shell start files. Stopped when it goes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace vantrel::test {

// Session processes of a server stopped with SIGSTOP: their connections stay open but nothing
// answers on them any more, as with a frozen server. They go on (SIGCONT) when this goes.
class FrozenSessions {
 public:
  explicit FrozenSessions(std::vector<pid_t> stopped) : stopped_(std::move(stopped)) {}
  ~FrozenSessions();
  FrozenSessions(FrozenSessions&& other) noexcept : stopped_(std::exchange(other.stopped_, {})) {}
  FrozenSessions& operator=(FrozenSessions&&) = delete;

 private:
  std::vector<pid_t> stopped_;
};

class SshServer {
 public:
  // `extra_host_key_types` ("ecdsa", "rsa") are further host keys beside the ed25519 one.
  explicit SshServer(const std::vector<std::string>& extra_host_key_types = {});
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  uint16_t port() const { return port_; }
  // The login name of the current user, which the client key logs in as.
  const std::string& user() const { return user_; }
  // The private key file (no passphrase) that the server accepts.
  std::filesystem::path client_key() const { return dir_.path() / "client_key"; }
  // The server's public host key line of `type` ("ssh-ed25519 AAAA... comment").
  std::string host_key_line(const std::string& type = "ed25519") const;
  // The listening sshd; each connection is served by a child of it.
  pid_t pid() const { return pid_; }
  // Adds one line to the server's authorized_keys (options such as command="..." allowed).
  void authorize(const std::string& authorized_keys_line) const;
  // "ssh://{user}@127.0.0.1:{port}{absolute_path}".
  std::string url(const std::filesystem::path& absolute_path) const;
  // Stops every process of every connection made so far, and the commands they run; the
  // server goes on taking new connections.
  [[nodiscard]] FrozenSessions freeze_sessions() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string user_;
};

}  // namespace vantrel::test
