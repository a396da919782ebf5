#pragma once
// SHA-1 and HMAC-SHA-1, needed to match the hashed host names of a known_hosts file
// ("|1|salt|hash" is HMAC-SHA-1 of the host name keyed with the salt).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::ssh {

using Sha1Digest = std::array<uint8_t, 20>;

Sha1Digest sha1(std::string_view bytes);
Sha1Digest hmac_sha1(std::string_view key, std::string_view message);

// The digest as a byte string.
std::string digest_bytes(const Sha1Digest& digest);

}  // namespace vantrel::ssh
