#pragma once
// Bringing data from a server: cloning a repository into a new folder, and fetching the
// remote "origin" into an open one. libgit2 goes first; the system `git` follows when it fails.
#include <git2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::git {

// Clones `url` into `destination` (its missing parent folders made first) and gives back the
// destination as text.
Result<std::string> clone_repo(std::string_view url, const std::filesystem::path& destination);

// Fetches "origin" with its configured fetch specifications. Touches no working file, no
// index and no local branch.
Status fetch_origin(git_repository* repo);

}  // namespace vantrel::git
