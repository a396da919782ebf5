#pragma once
// The remote "origin": looking it up, creating it or pointing it at another URL.
#include <git2.h>

#include <string_view>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The remote "origin", or "Remote 'origin' not found: {libgit2 error}".
Result<lg2::Remote> lookup_origin(git_repository* repo);

// "Failed to add remote '{name}': {libgit2 error}".
Status create_origin_remote(git_repository* repo, std::string_view name, std::string_view url);

// "Failed to update remote '{name}': {libgit2 error}".
Status set_origin_url(git_repository* repo, std::string_view name, std::string_view url);

}  // namespace vantrel::git
