#pragma once
// The `ssh` arguments of a deployment, all in one place: the destination, the authentication,
// the one host-key store, and the bounds on connecting and on a server gone silent.
#include <filesystem>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "ssh/openssh_options.hpp"

namespace vantrel::deploy {

// The bounds on connecting and on a server gone silent, shared with every ssh child.
using SshWaitBounds = ssh::OpenSshWaitBounds;

// Key authentication with the key file alone: no agent keys, no password or other prompt.
std::vector<std::string> key_auth_ssh_args(const config::DeployTarget& target,
                                           const std::filesystem::path& key,
                                           const SshWaitBounds& bounds);

// Password authentication, answered once by the askpass program.
std::vector<std::string> password_auth_ssh_args(const config::DeployTarget& target,
                                                const SshWaitBounds& bounds);

}  // namespace vantrel::deploy
