#include "providers/search_text.hpp"

namespace vantrel::providers {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string encode_query_char(std::string_view utf8_character) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : utf8_character) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string encode_search_text(std::string_view text) {
  // Byte by byte gives the same output as character by character: each byte of a multi-byte
  // character is percent-encoded either way.
  return encode_query_char(text);
}

}  // namespace vantrel::providers
