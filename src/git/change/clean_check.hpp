#pragma once
// Whether the working folder has anything the status lists, as a switch asks before it
// decides on an auto-stash, and a second handle of a repository for work on other threads.
#include <git2.h>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// A second handle of the repository `repo` holds, for work on a thread of its own: opened on
// its working folder alone (no search upwards), and given only when it found the same Git
// folder and working folder; null otherwise.
lg2::Repository same_repository_handle(git_repository* repo);

// True when the status lists nothing: no change, staged or not, no untracked file.
// "Failed to get status: {}".
Result<bool> working_folder_clean(git_repository* repo);

}  // namespace vantrel::git
