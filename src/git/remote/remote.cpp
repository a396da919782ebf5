/*
 * Looks up the remote "origin" and creates or repoints a remote under the name given, putting
 * libgit2's error text behind a prefix that says which step failed.
 */
#include "git/remote/remote.hpp"

#include <string>

#include "git/lg2/handles.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace {

// libgit2 takes C strings, which end at the first NUL: "abc\0def" would be stored as "abc" without
// an error.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<lg2::Remote> lookup_origin(git_repository* repo) {
  lg2::Remote remote;
  if (const int code = git_remote_lookup(lg2::out(remote), repo, "origin"); code != 0) {
    return fail("Remote 'origin' not found: " + git_error_text(code));
  }
  return remote;
}

Status create_origin_remote(git_repository* repo, std::string_view name, std::string_view url) {
  const std::string prefix = "Failed to add remote '" + std::string(name) + "': ";
  if (holds_nul(name) || holds_nul(url)) return fail(prefix + std::string(kNulByteMessage));
  lg2::Remote remote;
  // The copies into std::string supply the terminating NUL that a string_view need not have; they
  // live until the call returns.
  const int code = git_remote_create(lg2::out(remote), repo, std::string(name).c_str(),
                                     std::string(url).c_str());
  if (code != 0) return fail(prefix + git_error_text(code));
  return {};
}

Status set_origin_url(git_repository* repo, std::string_view name, std::string_view url) {
  const std::string prefix = "Failed to update remote '" + std::string(name) + "': ";
  if (holds_nul(name) || holds_nul(url)) return fail(prefix + std::string(kNulByteMessage));
  const int code =
      git_remote_set_url(repo, std::string(name).c_str(), std::string(url).c_str());
  if (code != 0) return fail(prefix + git_error_text(code));
  return {};
}

}  // namespace vantrel::git
