/*
 * Lists what HEAD's tree has and the index lacks, by diffing the two and keeping the deletions;
 * the working folder is not consulted, so a listed file may still be on disk.
 */
#include "git/change/taken_out_of_index.hpp"

#include "git/lg2/handles.hpp"
#include "git/walk/peel.hpp"

namespace vantrel::git {

std::vector<std::string> files_taken_out_of_index(git_repository* repo) {
  std::vector<std::string> paths;
  lg2::Reference head;
  lg2::Index index;
  if (git_repository_head(lg2::out(head), repo) != 0 ||
      git_repository_index(lg2::out(index), repo) != 0) {
    git_error_clear();
    return paths;
  }
  auto commit = peel_to_commit(head.get());
  lg2::Tree tree;
  lg2::Diff diff;
  if (!commit || git_commit_tree(lg2::out(tree), commit->get()) != 0) {
    git_error_clear();
    return paths;
  }
  if (git_diff_tree_to_index(lg2::out(diff), repo, tree.get(), index.get(), nullptr) != 0) {
    git_error_clear();
    return paths;
  }
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    // No rename detection is run on the diff, so a staged rename from a to b lists a here.
    if (delta->status == GIT_DELTA_DELETED) paths.emplace_back(delta->old_file.path);
  }
  return paths;
}

}  // namespace vantrel::git
