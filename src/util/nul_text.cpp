/*
 * Turns a text with a NUL into an error that shows only what precedes it: "ab\0cd" appears as
 * 'ab'.
 */
#include "util/nul_text.hpp"

#include <string>

namespace vantrel {

Status refuse_nul(std::string_view what, std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {};
  return fail("Invalid " + std::string(what) + " '" + std::string(text.substr(0, nul)) +
              "': it contains a NUL character");
}

}  // namespace vantrel
