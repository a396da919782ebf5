#pragma once
// Resetting index entries to a commit for exactly the named paths. libgit2's own reset takes
// path specs, which are patterns ("*.txt", "!x", and "" for everything); these paths are not.
#include <git2.h>

#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// The files that `path` names in the index (at any stage) and in `tree` (which may be null):
// the path itself, and for a folder every file below it, in path order without repeats.
std::vector<std::string> files_named_by(git_index* index, git_tree* tree, const std::string& path);

// For each path (a folder stands for the files below it): conflict entries are dropped, and
// the index entry becomes the commit tree's entry, or is removed when the tree lacks the path,
// as `git reset -- path` does. Writes the index once, under its lock (see locked_index.hpp).
// Errors are the libgit2 error text, or the lock's texts.
Status reset_index_paths(git_repository* repo, git_commit* commit,
                         const std::vector<std::string>& paths);

}  // namespace vantrel::git
