#pragma once
// Bringing data from a server: cloning a repository into a new folder, and fetching the
// remote "origin" into an open one. libgit2 goes first; the system `git` follows when it fails.
#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/remote/packed_clone_refs.hpp"
#include "git/remote/remote_settings.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// Clones `url` into `destination` (its missing parent folders made first) and gives back the
// destination as text. The SSH key and port come from `settings`, for both paths.
Result<std::string> clone_repo(std::string_view url, const std::filesystem::path& destination,
                               const RemoteSettings& settings);

// The same clone, telling how its remote-tracking branches and tags were written. With
// `pack_refs` false they are written by libgit2 alone, one loose file each (the route that
// the packed one must agree with).
Result<std::string> clone_repo_traced(std::string_view url,
                                      const std::filesystem::path& destination,
                                      const RemoteSettings& settings, bool pack_refs,
                                      CloneRefsReport& report);

// Fetches "origin" with its configured fetch specifications. Touches no working file, no
// index and no local branch. The SSH key and port come from `settings`.
Status fetch_origin(git_repository* repo, const RemoteSettings& settings);

}  // namespace vantrel::git
