#pragma once
// Standard base64 (RFC 4648, with padding), as OpenSSH writes keys and hashed host names.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::ssh {

std::string base64_encode(std::string_view bytes);
// The decoded bytes, or nothing when `text` is not well-formed base64. Line breaks and
// blanks are ignored so that wrapped blocks decode whole.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vantrel::ssh
