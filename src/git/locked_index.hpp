#pragma once
// Changing the index the way Git programs do among themselves: the index's own lock file
// (index.lock) is taken first, the index is read afresh under it, changed, and written back
// before the lock is let go. A `git add` run at the same moment either waits for us or we for
// it; neither one's work is dropped.
#include <git2.h>

#include <functional>

#include "util/result.hpp"

namespace vantrel::git {

// Runs `change` on the index as it stands on disk once index.lock is ours, then writes the
// result; when `change` fails nothing is written and its error is the answer. While the
// change runs, the repository handle works on that index. Failures to take the lock or read
// the index: "Failed to get index: {}" (an existing lock file named as such); to write it:
// "Failed to write index: {}".
Status change_index_under_lock(git_repository* repo,
                               const std::function<Status(git_index*)>& change);

}  // namespace vantrel::git
