#pragma once
#include <string>
#include <string_view>

namespace vantrel {

// One word for a POSIX shell: `text` in single quotes, each single quote inside written as
// '\'' (close, escaped quote, reopen). Whatever `text` holds, the shell reads it back unchanged.
std::string shell_quote(std::string_view text);

}  // namespace vantrel
