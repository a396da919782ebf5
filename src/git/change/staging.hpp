#pragma once
// Moving changes between the working folder, the index and HEAD for paths the page chose.
#include <git2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "git/change/locked_index.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// Puts the present state of each path into the index (a path with nothing on disk stages its
// deletion); an empty list stages everything. Either the whole list is staged or none of it.
// Rows with an empty name (a file name that is not valid UTF-8) are passed over. The index
// is changed under its own lock, read afresh once the lock is held.
Status stage_paths(git_repository* repo, const std::vector<std::string>& paths);
// The same, starting from the index `kept` holds when it is still what the file holds.
Status stage_paths(git_repository* repo, KeptIndex& kept, const std::vector<std::string>& paths);

// Puts HEAD's state of each path back into the index; without commits the paths leave the
// index. The working folder is never touched.
Status unstage_paths(git_repository* repo, const std::vector<std::string>& paths);

// Throws away the working-folder changes of each path: untracked files are deleted, the others
// are unstaged and restored from HEAD. Gives back how many paths it counted as discarded.
Result<std::uint64_t> discard_paths(git_repository* repo, const std::vector<std::string>& paths);

}  // namespace vantrel::git
