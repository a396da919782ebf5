#pragma once
// Creating the remote "origin" or pointing it at another URL.
#include <git2.h>

#include <string_view>

#include "util/result.hpp"

namespace vantrel::git {

// "Failed to add remote '{name}': {libgit2 error}".
Status create_origin_remote(git_repository* repo, std::string_view name, std::string_view url);

// "Failed to update remote '{name}': {libgit2 error}".
Status set_origin_url(git_repository* repo, std::string_view name, std::string_view url);

}  // namespace vantrel::git
