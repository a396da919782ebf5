#pragma once
// The raw status list that discarding and reconciliation walk: index and working folder,
// untracked files included one by one, no rename detection.
#include <git2.h>

#include <optional>
#include <string>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The error is "Failed to get status: {}" with the libgit2 error text.
Result<lg2::StatusList> read_untracked_status_list(git_repository* repo);

// The entry's path (the HEAD-to-index side first); nothing when absent or not UTF-8.
std::optional<std::string> status_entry_path(const git_status_entry& entry);

}  // namespace vantrel::git
