#pragma once
// Files the user took out of the index while HEAD still has them (`git rm --cached`), which
// the changes that put work aside and bring it back must leave taken out.
#include <git2.h>

#include <string>
#include <vector>

namespace vantrel::git {

// The paths of HEAD's tree that the index lacks, in path order; none without a HEAD commit or
// when either cannot be read.
std::vector<std::string> files_taken_out_of_index(git_repository* repo);

}  // namespace vantrel::git
