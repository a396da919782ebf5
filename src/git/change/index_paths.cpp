/*
 * Expands each given path into the concrete files it names, then sets their index entries back to
 * a commit's tree. Names are gathered from both the index and the tree, so a file only in the
 * index can be removed and one only in the tree can be added. A sorted set joins the two sources,
 * which also folds the stages of a conflicted file into one name. All paths are handled inside one
 * locked change, and the first failed reset ends it with an error.
 */
#include "git/change/index_paths.hpp"

#include <cstring>
#include <set>

#include "git/lg2/handles.hpp"
#include "git/change/locked_index.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {

namespace {

// The byte after the prefix decides: "src" accepts "src" and "src/a.c" but not "src-old/a.c".
bool names_or_holds(std::string_view path, std::string_view candidate) {
  return candidate.size() >= path.size() && candidate.compare(0, path.size(), path) == 0 &&
         (candidate.size() == path.size() || candidate[path.size()] == '/');
}

void add_index_files(git_index* index, const std::string& path, std::set<std::string>& files) {
  size_t position = 0;
  if (git_index_find_prefix(&position, index, path.c_str()) < 0) {
    git_error_clear();
    return;
  }
  const size_t count = git_index_entrycount(index);
  for (; position < count; ++position) {
    const git_index_entry* entry = git_index_get_byindex(index, position);
    if (entry == nullptr) break;
    const std::string_view candidate(entry->path);
    if (candidate.compare(0, path.size(), path) != 0) break;  // past the prefix
    // A mismatch here is skipped, not the end: '-' sorts before '/', so "src-old" can stand
    // between "src" and "src/a.c".
    if (names_or_holds(path, candidate)) files.insert(std::string(candidate));
  }
}

void add_tree_files(git_tree* tree, const std::string& path, std::set<std::string>& files) {
  lg2::TreeEntry entry;
  if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) < 0) {
    git_error_clear();
    return;
  }
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) {
    files.insert(path);
    return;
  }
  lg2::Tree folder;
  if (git_tree_lookup(lg2::out(folder), git_tree_owner(tree), git_tree_entry_id(entry.get())) < 0) {
    git_error_clear();
    return;
  }
  // The callback is a plain function pointer and cannot capture, so its state travels through the
  // payload.
  struct Walk {
    const std::string& base;
    std::set<std::string>& files;
  } walk{path, files};
  git_tree_walk(
      folder.get(), GIT_TREEWALK_PRE,
      [](const char* root, const git_tree_entry* item, void* payload) {
        auto& state = *static_cast<Walk*>(payload);
        if (git_tree_entry_type(item) != GIT_OBJECT_TREE) {
          // `root` is relative to the walked folder and is empty or ends in a slash: base "src",
          // root "lib/" and name "a.c" give "src/lib/a.c".
          state.files.insert(state.base + "/" + root + git_tree_entry_name(item));
        }
        return 0;
      },
      &walk);
  git_error_clear();
}

// Takes one file's index entry back to the tree's state, as libgit2's reset does for a
// matched delta; a conflicted file loses its conflict entries.
int reset_one_path(git_index* index, git_tree* tree, const std::string& path) {
  if (git_index_conflict_remove(index, path.c_str()) < 0) git_error_clear();
  lg2::TreeEntry entry;
  int code = git_tree_entry_bypath(lg2::out(entry), tree, path.c_str());
  if (code == GIT_ENOTFOUND) {
    git_error_clear();
    // Removing an absent entry would be an error; a file that had only conflict entries is already
    // done here.
    if (git_index_get_bypath(index, path.c_str(), 0) == nullptr) return 0;
    return git_index_remove(index, path.c_str(), 0);
  }
  if (code < 0) return code;
  if (git_tree_entry_type(entry.get()) == GIT_OBJECT_TREE) return 0;  // a folder: no file entry
  git_index_entry index_entry;
  // The stat fields stay zero because the entry comes from the tree, not from a file on disk.
  std::memset(&index_entry, 0, sizeof index_entry);
  git_oid_cpy(&index_entry.id, git_tree_entry_id(entry.get()));
  index_entry.mode = git_tree_entry_filemode(entry.get());
  index_entry.path = path.c_str();
  return git_index_add(index, &index_entry);
}

}  // namespace

std::vector<std::string> files_named_by(git_index* index, git_tree* tree, const std::string& path) {
  // "src//" becomes "src", while a lone "/" keeps its one character and yields an empty list
  // below.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::set<std::string> files;
  if (name.empty() || name == "/") return {};
  add_index_files(index, name, files);
  if (tree != nullptr) add_tree_files(tree, name, files);
  return {files.begin(), files.end()};
}

Status reset_index_paths(git_repository* repo, git_commit* commit,
                         const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    // c_str() would cut the path at the NUL and so name a different file.
    if (path.find('\0') != std::string::npos) return fail(std::string(kNulByteMessage));
  }
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit); code < 0) return fail(git_error_text(code));
  return change_index_under_lock(repo, [&](git_index* index) -> Status {
    for (const auto& path : paths) {
      // The names are copied out before the loop, so resetting entries cannot disturb the listing.
      for (const auto& file : files_named_by(index, tree.get(), path)) {
        if (int code = reset_one_path(index, tree.get(), file); code < 0) {
          return fail(git_error_text(code));
        }
      }
    }
    return {};
  });
}

}  // namespace vantrel::git
