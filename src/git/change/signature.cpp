/*
 * The configured identity is tried first, and its failure is cleared from libgit2's error state
 * before the fallback is built.
 */
#include "git/change/signature.hpp"

#include <string>

#include "util/git_error_text.hpp"

namespace vantrel::git {

Result<lg2::Signature> make_signature(git_repository* repo, std::string_view fallback_name,
                                      std::string_view fallback_email) {
  lg2::Signature signature;
  if (git_signature_default(lg2::out(signature), repo) == 0) return signature;
  git_error_clear();
  // libgit2 takes NUL-terminated strings, which a string_view does not promise.
  const std::string name(fallback_name);
  const std::string email(fallback_email);
  if (int code = git_signature_now(lg2::out(signature), name.c_str(), email.c_str()); code < 0) {
    return fail(git_error_text(code));
  }
  return signature;
}

}  // namespace vantrel::git
