#pragma once
// Who the engine writes as: the repository's configured identity, else a fixed fallback.
#include <git2.h>

#include <string_view>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The fallback identity of commits and auto-stash entries.
inline constexpr std::string_view kFallbackUserName = "Vantrel User";
inline constexpr std::string_view kFallbackUserEmail = "user@vantrel.invalid";
// The fallback tagger of safety snapshots.
inline constexpr std::string_view kFallbackTaggerName = "Vantrel";
inline constexpr std::string_view kFallbackTaggerEmail = "snapshot@vantrel.invalid";

// user.name and user.email from the repository's configuration at the current time; when
// that fails for any reason, `fallback_name` <`fallback_email`> at the current time. The
// error is the libgit2 error text of the fallback.
Result<lg2::Signature> make_signature(git_repository* repo, std::string_view fallback_name,
                                      std::string_view fallback_email);

// The identity of commits and auto-stash entries.
inline Result<lg2::Signature> user_signature(git_repository* repo) {
  return make_signature(repo, kFallbackUserName, kFallbackUserEmail);
}

// The tagger of safety snapshots.
inline Result<lg2::Signature> tagger_signature(git_repository* repo) {
  return make_signature(repo, kFallbackTaggerName, kFallbackTaggerEmail);
}

}  // namespace vantrel::git
