#pragma once
// Checking out a commit's tree without losing a local change, and naming the files that stand
// in the way when a checkout is refused.
#include <git2.h>

#include <string>
#include <vector>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// How far a switch's checkout reaches into the working folder.
enum class CheckoutReach {
  // Only the paths that differ between HEAD's tree and the target's: a safe checkout then sees
  // and does exactly what it does over the whole tree, as long as nothing but real folders
  // stands on the way to those paths (libgit2's walk limited to a list of paths passes over a
  // file where a folder should be, which the whole walk finds in the way). Where something
  // does, or no path differs (an empty list means every path to libgit2), the whole tree.
  changed_paths,
  // Every path, as libgit2 checks out unasked: the reference the narrowing answers as.
  whole_tree,
};

// A switch from HEAD to a commit, worked out once: both trees and both sides' paths of every
// change between them (sorted, each once).
struct SwitchTrees {
  lg2::Tree head;  // null before the first commit
  lg2::Tree target;
  std::vector<std::string> changed;
};
Result<SwitchTrees> switch_trees(git_repository* repo, git_commit* target);

// The reach a switch's checkout takes as the working folder stands now: `asked`, narrowed to
// the changed paths only where that answers as the whole tree does.
Result<CheckoutReach> usable_reach(git_repository* repo, const SwitchTrees& trees,
                                   CheckoutReach asked);

// The files that a safe checkout of `commit` (whose trees `trees` holds) would refuse to
// overwrite: local changes to files that differ between HEAD and `commit` (Git's rule for a
// branch switch), untracked files where `commit` has a file, and what must be neither followed
// nor opened on the way to the files that differ (unsafe_entries: a link on the way, a pipe
// where a file goes). Nothing is written. `taken`, when given, says how far the look reached.
Result<std::vector<std::string>> files_in_the_way(git_repository* repo, git_commit* commit,
                                                  const SwitchTrees& trees, CheckoutReach reach,
                                                  CheckoutReach* taken = nullptr);

// The reach a look and a checkout take as the working folder stands now: `asked`, narrowed
// only where nothing unsafe stands on the way (see unsafe_entries) and some path differs. The
// files found unsafe go to `unsafe`.
Result<CheckoutReach> reach_and_unsafe(git_repository* repo, const SwitchTrees& trees,
                                       CheckoutReach asked, std::vector<std::string>& unsafe);

// Checkout options with `strategy` whose file writes never follow a link in the file's place
// and never wait on a pipe.
git_checkout_options guarded_checkout_options(unsigned strategy);

// Limits `options` to `paths`, taken as they stand, never as patterns. `specs` holds what
// `options` points at: it must outlive the checkout. An empty list leaves every path.
void limit_checkout_to(git_checkout_options& options, const std::vector<std::string>& paths,
                       std::vector<char*>& specs);

// Checks out `commit`'s tree with `options` (a safe strategy). When files stand in the way,
// the libgit2 error text is followed by their names.
Status checkout_naming_files_in_the_way(git_repository* repo, git_commit* commit,
                                        git_checkout_options options);

// The `.gitignore` files a checkout of `commit` would write in place of HEAD's, checked before
// they are written (see check_incoming_ignore_files).
Status incoming_ignore_files_readable(git_repository* repo, git_commit* commit);

// The names for a message: "a.txt, b/c.txt", the first ten and then "and N more".
std::string listed_files(const std::vector<std::string>& files);

}  // namespace vantrel::git
