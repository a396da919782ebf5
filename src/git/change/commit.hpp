#pragma once
// Moving the current branch: committing the index, taking the last commit back, and undoing
// the last HEAD movement along HEAD's reflog.
#include <git2.h>

#include <string>

#include "git/change/locked_index.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// Records the index as a new commit on HEAD, with the commits of MERGE_HEAD as further
// parents (which concludes the merge). Gives back the new commit's 40-digit id.
Result<std::string> create_commit(git_repository* repo, const std::string& message);
// The same, writing the tree from the index `kept` holds when it is still what the file
// holds (else the file is read anew).
Result<std::string> create_commit(git_repository* repo, KeptIndex& kept,
                                  const std::string& message);

// Moves the branch back to the last commit's first parent, keeping its changes staged; the
// repository's first commit is taken back by deleting the branch and emptying the index.
// Gives back the commit's full message.
Result<std::string> uncommit_last(git_repository* repo);

// A mixed reset to the commit HEAD held before its latest movement. When that movement was a
// branch switch, it switches back instead (as switch_to_branch does), so no branch is moved
// to a commit that was not its own. Gives back "Undid: {reflog message of that movement}".
Result<std::string> undo_via_reflog(git_repository* repo);

}  // namespace vantrel::git
