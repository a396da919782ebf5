#pragma once
// The host-key algorithms a session offers, in order: those that can show a key already
// recorded for the host come first, so a server with several host keys shows a recorded one.
#include <string>
#include <vector>

namespace vantrel::ssh {

// A comma-separated list for the key exchange: the algorithms of `recorded_types` (such as
// "ssh-ed25519" or "ssh-rsa") in their order, then the remaining default ones: ssh-ed25519,
// the three ECDSA curves, rsa-sha2-512, rsa-sha2-256, ssh-rsa.
std::string host_key_algorithms(const std::vector<std::string>& recorded_types);

}  // namespace vantrel::ssh
