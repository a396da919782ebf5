/*
 * Quotes in one pass: it's becomes 'it'\''s', and empty text becomes '', still a word.
 */
#include "util/shell_quote.hpp"

namespace vantrel {

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

}  // namespace vantrel
