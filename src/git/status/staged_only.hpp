#pragma once
// Finding staged content that the index alone holds.
#include <git2.h>

#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// The paths whose staged content is neither HEAD's (`head_tree`) nor the working file's: the
// file was staged and then changed or deleted again. Resetting the index would lose that
// content for good. Errors are the libgit2 error text.
Result<std::vector<std::string>> staged_only_paths(git_repository* repo, git_tree* head_tree);

}  // namespace vantrel::git
