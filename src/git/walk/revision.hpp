#pragma once
// Finding a commit from a revision text, and diffing a commit against its first parent.
#include <git2.h>

#include <string>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The commit that `revision` names (an id, a branch, "HEAD~2", ...).
// "Commit not found '{}': {}" or "Not a commit '{}': {}" with the revision as given.
Result<lg2::Commit> find_commit(git_repository* repo, const std::string& revision);

// The diff from the commit's first parent's tree (no tree for a root commit) to its own tree.
// Failures give the bare libgit2 error text.
Result<lg2::Diff> diff_with_first_parent(git_repository* repo, git_commit* commit,
                                         const git_diff_options* options);

// The commit's whole message trimmed at both ends; "" when it is not valid UTF-8.
std::string trimmed_commit_message(git_commit* commit);

// The 40-digit lowercase hexadecimal form of an id.
std::string oid_hex(const git_oid* id);

// A text bound for libgit2 that holds a NUL cannot be passed on; this is the failure it gets.
std::string nul_byte_error();

}  // namespace vantrel::git
