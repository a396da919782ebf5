#pragma once
// Texts that reach a C interface (a file name, a child's argument, a key name) end at their
// first NUL there: such a text is refused where it is given, never cut short later.
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

// Fails with "Invalid {what} '{text up to the NUL}': it contains a NUL character" when `text`
// holds a NUL.
Status refuse_nul(std::string_view what, std::string_view text);

}  // namespace vantrel
