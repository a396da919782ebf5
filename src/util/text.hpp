#pragma once
// Small text helpers: lossy UTF-8, trimming and line ends.
#include <string>
#include <string_view>

namespace vantrel {

// Gives back `bytes` as valid UTF-8: every invalid sequence becomes U+FFFD, as many
// replacement characters as a strict decoder would emit.
std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim_start(std::string_view text);

// `text` with every "\r\n" line end written as "\n" (a lone "\r" stays).
std::string unix_line_ends(std::string_view text);

}  // namespace vantrel
