#pragma once
// Loading a private key file for public-key login: OpenSSH and PEM/PKCS#8 forms through
// libssh, unencrypted PuTTY keys (versions 2 and 3) through our own reader. A key protected
// by a passphrase is refused with a clear text; nothing ever prompts for one. The file is read
// under the key-file rules (a regular file, without blocking, up to bounds::kKeyFileBytes).
#include <filesystem>
#include <string>

#include "ssh/libssh_handles.hpp"
#include "util/result.hpp"

namespace vantrel::ssh {

// The key, or the cause of the failure (without the key path; callers add their context).
Result<SshKey> load_private_key(const std::filesystem::path& path);

// The first line of a PuTTY key file starts with this.
bool looks_like_putty_key(std::string_view content);

}  // namespace vantrel::ssh
