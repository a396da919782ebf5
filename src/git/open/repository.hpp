#pragma once
// Opening the repository a command works on.
#include <string>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// Opens the repository at exactly `path` (the working folder, a `.git` folder or a bare
// repository; parent folders are not searched) and makes sure its own configuration has
// core.longpaths = true. "Failed to open repository: {}" when libgit2 refuses the path.
Result<lg2::Repository> open_repo(const std::string& path);

// Opens the repository at `path`, or initialises one there (creating missing folders) when it
// does not open. When HEAD names a commit and nothing is in progress (no merge, rebase or other
// operation, no conflicts in the index), the index is reset to HEAD so staged changes become
// unstaged; unless some staged content exists nowhere else (staged, then changed again), which
// the reset would lose: the index is then kept and the reason logged. "Failed to initialize repository: {}" when both the open and the init fail.
Result<lg2::Repository> open_or_init_repo(const std::string& path);

// What open_or_init_repo does after its own opening, for a handle that open_repo gave: a
// folder that opens as it is needs no second opening.
lg2::Repository finish_opening(lg2::Repository repo);

}  // namespace vantrel::git
