/*
 * Sets chosen index entries back to what a commit's tree holds, taking each path literally. Paths
 * are checked and the tree is loaded first; then all changes run inside one callback under the
 * index lock, stopping at the first failure.
 */
#include "git/index_paths.hpp"

#include <cstring>

#include "git/lg2/handles.hpp"
#include "git/locked_index.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {

namespace {

// Takes one index path back to the tree's state, as libgit2's reset does for a matched delta.
int reset_one_path(git_index* index, git_tree* tree, const std::string& path) {
  lg2::TreeEntry entry;
  int code = git_tree_entry_bypath(lg2::out(entry), tree, path.c_str());
  if (code == GIT_ENOTFOUND) {
    git_error_clear();
    // A path in neither the tree nor the index is already as wanted, so it succeeds instead of
    // failing in the removal.
    if (git_index_get_bypath(index, path.c_str(), 0) == nullptr) return 0;
    return git_index_remove(index, path.c_str(), 0);
  }
  if (code < 0) return code;
  if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) return 0;  // a folder: no file entry
  git_index_entry index_entry;
  // Zeroed times and size claim nothing about the working file.
  std::memset(&index_entry, 0, sizeof index_entry);
  git_oid_cpy(&index_entry.id, git_tree_entry_id(entry.get()));
  index_entry.mode = git_tree_entry_filemode(entry.get());
  index_entry.path = path.c_str();
  return git_index_add(index, &index_entry);
}

}  // namespace

Status reset_index_paths(git_repository* repo, git_commit* commit,
                         const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    // c_str() would end at the NUL, so "a\0b" would reset "a" instead.
    if (path.find('\0') != std::string::npos) return fail(std::string(kNulByteMessage));
  }
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit); code < 0) return fail(git_error_text(code));
  return change_index_under_lock(repo, [&](git_index* index) -> Status {
    for (const auto& path : paths) {
      if (path.empty()) continue;
      if (int code = reset_one_path(index, tree.get(), path); code < 0) {
        return fail(git_error_text(code));
      }
    }
    return {};
  });
}

}  // namespace vantrel::git
