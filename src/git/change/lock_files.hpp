#pragma once
// Lock files that would stop a multi-step change half-way. Looking for them before the first
// step lets the change refuse while nothing has moved yet. Only those that a Vantrel program
// killed while it wrote provably left (write_note.hpp) are removed here.
#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// Fails with the existing-lock text (util/lock_file_text.hpp) for the first of `files` whose
// "{file}.lock" exists. HEAD and index live in the repository's own Git folder, the other
// names ("refs/heads/x", "refs/stash") in the folder it shares with its worktrees.
Status no_lock_file_held(git_repository* repo, const std::vector<std::string>& files);

// The files a change of the current branch writes: HEAD, the index and the branch HEAD names
// (also when it is not born yet).
std::vector<std::string> current_branch_files(git_repository* repo);

// As no_lock_file_held, said as the refusal of a change that has not begun:
// "Cannot {action}: {existing-lock text}; nothing was changed."
Status refuse_while_locked(git_repository* repo, std::string_view action,
                           const std::vector<std::string>& files);

}  // namespace vantrel::git
