#pragma once
// Checking out a commit's tree without losing a local change, and naming the files that stand
// in the way when a checkout is refused.
#include <git2.h>

#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// The files that a safe checkout of `commit` would refuse to overwrite: local changes to
// files that differ between HEAD and `commit` (Git's rule for a branch switch), untracked
// files where `commit` has a file, and what must be neither followed nor opened on the way to
// the files that differ (unsafe_entries: a link on the way, a pipe where a file goes). Nothing
// is written.
Result<std::vector<std::string>> files_in_the_way(git_repository* repo, git_commit* commit);

// Checkout options with `strategy` whose file writes never follow a link in the file's place
// and never wait on a pipe.
git_checkout_options guarded_checkout_options(unsigned strategy);

// Checks out `commit`'s tree with `options` (a safe strategy). When files stand in the way,
// the libgit2 error text is followed by their names.
Status checkout_naming_files_in_the_way(git_repository* repo, git_commit* commit,
                                        git_checkout_options options);

// The names for a message: "a.txt, b/c.txt", the first ten and then "and N more".
std::string listed_files(const std::vector<std::string>& files);

}  // namespace vantrel::git
