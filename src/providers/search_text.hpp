#pragma once
// Makes the user's search text safe for a query-string value.
#include <string>
#include <string_view>

namespace vantrel::providers {

// Letters, digits and "-._~" stay; a blank becomes "+"; every other byte of the UTF-8 form
// becomes "%XX" with upper-case hexadecimal digits.
std::string encode_search_text(std::string_view text);
// The encoding of one character given as its UTF-8 bytes.
std::string encode_query_char(std::string_view utf8_character);

}  // namespace vantrel::providers
