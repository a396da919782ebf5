#pragma once
// The program's SSH client handler: it knows the host and port of one connection and applies
// the host-key rule (first contact recorded, a changed key refused) to the key the server
// showed in the key exchange.
#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace vantrel::ssh {

class SshClientHandler {
 public:
  SshClientHandler(std::string host, uint16_t port);

  // Accepts (success) or refuses (the reason) the server's host key of `session`, whose key
  // exchange has finished.
  Status verify_host_key(ssh_session session) const;

 private:
  std::string host_;
  uint16_t port_;
  std::filesystem::path known_hosts_;
};

}  // namespace vantrel::ssh
