#pragma once
// Resetting index entries to a commit for exactly the named paths. libgit2's own reset takes
// path specs, which are patterns ("*.txt", "!x", and "" for everything); these paths are not.
#include <git2.h>

#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// For each path: the index entry becomes the commit tree's entry, or is removed when the tree
// lacks the path. Writes the index once, under its lock (see locked_index.hpp). Errors are the
// libgit2 error text, or the lock's texts.
Status reset_index_paths(git_repository* repo, git_commit* commit,
                         const std::vector<std::string>& paths);

}  // namespace vantrel::git
