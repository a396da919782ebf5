#pragma once
// The `ssh` arguments of a deployment, all in one place: the destination, the authentication,
// the one host-key store, and the bounds on connecting and on a server gone silent.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::deploy {

struct SshWaitBounds {
  // The TCP connection and the server's first words (ConnectTimeout).
  std::chrono::seconds connect = bounds::kSshConnect;
  // Silence from the server: asked after this long, given up after `probes` unanswered asks
  // (ServerAliveInterval, ServerAliveCountMax). A transfer that keeps moving is not cut.
  std::chrono::seconds probe_interval = bounds::kSshSilenceProbeInterval;
  int probes = bounds::kSshSilenceProbes;
};

// Key authentication with the key file alone: no agent keys, no password or other prompt.
std::vector<std::string> key_auth_ssh_args(const config::DeployTarget& target,
                                           const std::filesystem::path& key,
                                           const SshWaitBounds& bounds);

// Password authentication, answered once by the askpass program.
std::vector<std::string> password_auth_ssh_args(const config::DeployTarget& target,
                                                const SshWaitBounds& bounds);

}  // namespace vantrel::deploy
