#pragma once
// Protecting the user's work around operations that rewrite the working tree: the auto-stash
// and its pop, and safety-snapshot tags.
#include <git2.h>

#include <ctime>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace vantrel::git {

inline constexpr std::string_view kAutoStashMessage = "Vantrel auto-stash";
inline constexpr std::string_view kSafetySnapshotMessage = "Vantrel safety snapshot";

// The id of the newest stash entry, if there is one.
std::optional<git_oid> newest_stash_id(git_repository* repo);

// Stashes staged and unstaged changes of tracked files (untracked files stay where they are).
// True when an entry was made, false when there was nothing to stash. A stash that fails
// leaves the working files as they were (putting back what it already took) and its error
// says where the changes are.
Result<bool> auto_stash(git_repository* repo);

// An auto-stash entry on top of the stash list while no operation (merge, rebase...) is under
// way was left by a run that was stopped before it could put it back: it is popped now. When
// it cannot be put back cleanly it stays, and the error says where the changes are and how to
// get them back. True when an entry was put back.
Result<bool> restore_earlier_auto_stash(git_repository* repo);

// Applies the newest stash entry to the working tree and drops it; on failure the entry stays.
Status pop_stash(git_repository* repo);

// An annotated tag "safety/%Y-%m-%d-%H%M%S" (local time) on HEAD's commit. Gives back its name.
Result<std::string> create_safety_tag(git_repository* repo);

// The tag name for the local time `when`.
std::string safety_tag_name(std::time_t when);

}  // namespace vantrel::git
