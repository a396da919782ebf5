#pragma once
// What a new clone's HEAD becomes when the server's HEAD names no branch the server has.
//
// A server whose HEAD names a missing branch (or none it can resolve) still lets libgit2
// clone: when its HEAD is not listed, libgit2 leaves HEAD unborn and checks out nothing; when
// it is listed with a symbolic target the server lacks, libgit2 makes a local branch of that
// name at HEAD's commit, with an upstream that does not exist. As git does, the clone then
// warns that the remote HEAD names no branch, and checks out nothing or the branch the
// server's HEAD commit is on.
#include <git2.h>

#include <optional>
#include <string>

#include "util/result.hpp"

namespace vantrel::git {

// Looks at a clone libgit2 has just finished. Where HEAD's branch has no remote-tracking
// branch of its name, the local branch is renamed to the remote branch at the same commit
// ("main", then "master", else the first by name) with that upstream, or, where none is at
// that commit, removed and HEAD detached at the commit. Gives back the warning to log, or
// nothing when the server's HEAD named one of its branches (or the server has none).
Result<std::optional<std::string>> settle_clone_head(git_repository* repo);

}  // namespace vantrel::git
