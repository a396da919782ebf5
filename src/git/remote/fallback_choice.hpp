#pragma once
// Whether the system git may take over a remote operation that libgit2 failed. It runs only
// where it can mend the failure: an authentication or a protocol the built-in route lacks
// (the user's credential helpers, an SSH agent, a passphrase-protected key, a URL form
// libgit2 cannot read). Never after a refusal for safety (a certificate, a redirect, a host
// key, a cap on what the server sent), nor after a server that did not answer within the
// bounds or a failure the system git would only repeat (a missing repository, a folder in
// the way): the same server would be waited on again, or the refusal walked around.
#include <string>
#include <string_view>

namespace vantrel::git {

// `builtin_failure` is the libgit2 error text of the failed attempt (git_error_text).
bool fallback_can_mend(std::string_view builtin_failure);

// The answer when the built-in route failed and the system git was not tried: `label` (such
// as "Failed to fetch: ") and the built-in route's cause.
std::string no_fallback_failure(std::string_view label, std::string_view builtin_failure);

}  // namespace vantrel::git
