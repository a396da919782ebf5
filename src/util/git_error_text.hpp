#pragma once
// The text that carries a libgit2 failure: its message, then its class and code names.
#include <string>
#include <string_view>

namespace vantrel {

// Builds the text from its three parts: "message; class=Name (n); code=Name (c)", where the
// class is left out for none or an unlisted number and the code for the generic error or an
// unnamed value. A message that ends in ": " with no cause after it loses the ": ".
std::string format_git_error(std::string_view message, int error_class, int code);

// Reads libgit2's last error of the calling thread right after a call returned `code`, and
// clears it. libgit2 1.5 may have recorded nothing; a fixed text stands in then.
std::string git_error_text(int code);

// The text used when a value bound for libgit2 holds a NUL character.
inline constexpr std::string_view kNulByteMessage =
    "data contained a nul byte that could not be represented as a string";

// The message that stands in when libgit2 recorded no error for a failing call.
inline constexpr std::string_view kNoGitErrorMessage = "an unknown libgit2 error occurred";

}  // namespace vantrel
