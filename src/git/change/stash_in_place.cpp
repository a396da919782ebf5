/*
 * Tells whether a stash entry's changes already stand on disk, from two diffs that both start at
 * the entry's first parent. The diff to the entry's own tree is checked against the working files,
 * the one to its second parent's tree against the index. One walker serves both, handing each
 * changed file's new side to a matcher and stopping at the first miss. A failed read counts as a
 * miss, so doubt never yields true.
 */
#include "git/change/stash_in_place.hpp"

#include <filesystem>
#include <string>

#include "git/lg2/handles.hpp"
#include "git/working_files.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// The blob id Git would record for `bytes` at `path`, its attributes' filters applied.
bool working_blob_id(git_repository* repo, const char* path, const std::string& bytes,
                     git_oid* id) {
  lg2::FilterList filters;
  if (git_filter_list_load(lg2::out(filters), repo, nullptr, path, GIT_FILTER_TO_ODB,
                           GIT_FILTER_DEFAULT) < 0) {
    return false;
  }
  // A null list means no filter applies to this path, so the raw bytes are hashed. With one, say
  // line-ending conversion, "a\r\n" on disk is hashed as "a\n", the form the stored blob has.
  if (!filters) return git_odb_hash(id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) == 0;
  lg2::Buf filtered;
  if (git_filter_list_apply_to_buffer(filtered.get(), filters.get(), bytes.data(),
                                      bytes.size()) < 0) {
    return false;
  }
  return git_odb_hash(id, filtered.value.ptr, filtered.value.size, GIT_OBJECT_BLOB) == 0;
}

// The working file at `side`'s path is what `side` records: its kind, executable bit and
// content; or nothing stands there when `side` does not exist.
bool working_file_matches(git_repository* repo, const fs::path& workdir,
                          const git_diff_file& side) {
  auto full = inside_working_folder(workdir, side.path);
  if (!full) return false;
  // Must come before the mode and id checks: a removed file's side has neither to compare with.
  if ((side.flags & GIT_DIFF_FLAG_EXISTS) == 0) return !entry_exists(*full);
  std::error_code error;
  // Does not follow links, so a symlink is judged as itself and not by its target.
  const auto status = fs::symlink_status(*full, error);
  if (error) return false;
  const bool link = fs::is_symlink(status);
  if (link != (side.mode == GIT_FILEMODE_LINK)) return false;
  // Permission bits count for regular files only; a file recorded as 100755 fails here once its
  // owner-execute bit is gone.
  if (!link) {
    const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (executable != (side.mode == GIT_FILEMODE_BLOB_EXECUTABLE)) return false;
  }
  auto bytes = read_working_file(workdir, side.path);
  git_oid id;
  return bytes && working_blob_id(repo, side.path, *bytes, &id) && git_oid_equal(&id, &side.id);
}

bool index_entry_matches(git_index* index, const git_diff_file& side) {
  // Stage 0 holds merged entries only, so a path in conflict (stages 1 to 3) reads as absent here.
  const git_index_entry* entry = git_index_get_bypath(index, side.path, 0);
  if ((side.flags & GIT_DIFF_FLAG_EXISTS) == 0) return entry == nullptr;
  return entry != nullptr && entry->mode == side.mode && git_oid_equal(&entry->id, &side.id);
}

lg2::Tree parent_tree(git_commit* commit, unsigned which) {
  lg2::Commit parent;
  lg2::Tree tree;
  if (git_commit_parent(lg2::out(parent), commit, which) == 0) {
    if (git_commit_tree(lg2::out(tree), parent.get()) != 0) tree.reset();
  }
  return tree;
}

// Calls `matches(new side)` for every file `from` and `to` differ in; false at the first miss.
template <class Matches>
bool every_change(git_repository* repo, git_tree* from, git_tree* to, Matches matches) {
  lg2::Diff diff;
  if (git_diff_tree_to_tree(lg2::out(diff), repo, from, to, nullptr) != 0) return false;
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    // A copy, because the delta is const and the path may be replaced for a deletion.
    git_diff_file side = delta->new_file;
    if (delta->status == GIT_DELTA_DELETED) side.path = delta->old_file.path;
    if (!matches(side)) return false;
  }
  return true;
}

}  // namespace

bool stash_already_in_place(git_repository* repo, git_commit* entry) {
  const bool in_place = [&] {
    auto workdir = working_folder(repo);
    lg2::Tree worked;
    lg2::Index index;
    if (!workdir || git_commit_tree(lg2::out(worked), entry) != 0 ||
        git_repository_index(lg2::out(index), repo) != 0) {
      return false;
    }
    if (git_index_read(index.get(), 0) != 0) return false;  // as it stands on disk
    // Parent 0 is the commit the stash was made on, parent 1 the index as it was then; a missing
    // one gives a null tree and the answer false.
    lg2::Tree base = parent_tree(entry, 0);
    lg2::Tree staged = parent_tree(entry, 1);
    if (!base || !staged) return false;
    return every_change(repo, base.get(), worked.get(),
                        [&](const git_diff_file& side) {
                          return working_file_matches(repo, *workdir, side);
                        }) &&
           every_change(repo, base.get(), staged.get(), [&](const git_diff_file& side) {
             return index_entry_matches(index.get(), side);
           });
  }();
  // Placed after the lambda so that each of its early returns also leaves no stale libgit2 error
  // behind.
  git_error_clear();
  return in_place;
}

}  // namespace vantrel::git
