#pragma once
// The codecs and digests that OpenSSH's file formats need, from OpenSSL's libcrypto: standard
// base64 (RFC 4648, with padding), as keys and hashed host names are written, and HMAC-SHA1,
// with which a hashed known_hosts entry ("|1|salt|hash") hides its host name.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::ssh {

std::string base64_encode(std::string_view bytes);
// The decoded bytes, or nothing when `text` is not well-formed padded base64. Line breaks and
// blanks are ignored so that wrapped blocks decode whole.
std::optional<std::string> base64_decode(std::string_view text);

// The 20-byte HMAC-SHA1 of `message` keyed with `key`.
std::string hmac_sha1(std::string_view key, std::string_view message);

}  // namespace vantrel::ssh
