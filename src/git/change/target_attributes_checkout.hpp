#pragma once
// A checkout that leaves every file it writes as the attributes of the tree it checks out
// make it.
//
// libgit2 reads `.gitattributes` from the working folder and keeps what it read for the whole
// checkout, so where the target changes `.gitattributes` a file it brings in is filtered by the
// rules of the tree being left (a `*.bat eol=crlf` the target dropped still turns its line
// ends), where git filters by the rules being checked out. After such a checkout, the files it
// wrote are compared with what the new rules make of them, and those that differ are written
// again.
#include <git2.h>

#include "util/result.hpp"

namespace vantrel::git {

// Checks out `commit` with `options` (a safe strategy; `options.paths` and `options.baseline`
// as for git_checkout_tree) so that every file written is filtered by `commit`'s attributes.
// When files stand in the way, the error names them.
Status checkout_by_target_attributes(git_repository* repo, git_commit* commit,
                                     const git_checkout_options& options);

}  // namespace vantrel::git
