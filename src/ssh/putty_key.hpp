#pragma once
// A reader for unencrypted PuTTY private keys (PPK versions 2 and 3) that turns them into the
// OpenSSH private-key form, which libssh reads. Supports ssh-ed25519, ssh-rsa and the ECDSA
// NIST curves.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::ssh {

Result<std::string> putty_key_to_openssh(std::string_view ppk);

}  // namespace vantrel::ssh
