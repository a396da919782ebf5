#include "git/change/cut_change_restore.hpp"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>

#include "git/change/checkout_in_the_way.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/change/working_path_match.hpp"
#include "git/lg2/handles.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {

namespace {

namespace fs = std::filesystem;

constexpr size_t kNamedPaths = 10;

Result<lg2::Tree> tree_of_commit(git_repository* repo, const git_oid& id) {
  lg2::Commit commit;
  if (int code = git_commit_lookup(lg2::out(commit), repo, &id); code != 0) {
    return fail(git_error_text(code));
  }
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit.get()); code != 0) {
    return fail(git_error_text(code));
  }
  return tree;
}

// Writes `paths` with their content in `target`; `baseline` is what they were taken from (a
// path it has and `target` lacks is removed). The paths were checked beforehand.
Status write_paths_from(git_repository* repo, git_tree* target, git_tree* baseline,
                        const std::vector<std::string>& paths) {
  if (paths.empty()) return {};  // an empty list would mean every path
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  auto unsafe = unsafe_entries(*workdir, paths, target, baseline);
  if (!unsafe.empty()) return fail(unsafe_entries_text(unsafe));
  git_checkout_options options =
      guarded_checkout_options(GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DONT_WRITE_INDEX);
  std::vector<char*> specs;
  limit_checkout_to(options, paths, specs);
  options.baseline = baseline;
  if (int code = git_checkout_tree(repo, reinterpret_cast<git_object*>(target), &options);
      code != 0) {
    return fail(git_error_text(code));
  }
  return {};
}

// The index entries of `paths` set to what `tree` has (removed where it lacks them), conflicts
// on them resolved away; every other entry stays as it is.
Status set_index_paths(git_repository* repo, git_tree* tree, const std::vector<std::string>& paths) {
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code != 0) {
    return fail(git_error_text(code));
  }
  // From the file: a checkout that was told not to write the index still changed it in memory.
  if (int code = git_index_read(index.get(), 1); code != 0) return fail(git_error_text(code));
  for (const auto& path : paths) {
    if (git_index_conflict_remove(index.get(), path.c_str()) != 0) git_error_clear();
    lg2::TreeEntry entry;
    if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) != 0) {
      git_error_clear();
      if (git_index_remove_bypath(index.get(), path.c_str()) != 0) git_error_clear();
      continue;
    }
    git_index_entry row{};
    row.mode = git_tree_entry_filemode(entry.get());
    row.id = *git_tree_entry_id(entry.get());
    row.path = path.c_str();
    if (int code = git_index_add(index.get(), &row); code != 0) return fail(git_error_text(code));
  }
  if (int code = git_index_write(index.get()); code != 0) return fail(git_error_text(code));
  return {};
}

// Whether the index entry of `path` is what `tree` has there (none where it lacks the path).
bool index_path_matches(git_index* index, const std::string& path, git_tree* tree) {
  const git_index_entry* row = git_index_get_bypath(index, path.c_str(), 0);
  lg2::TreeEntry entry;
  const bool recorded = git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) == 0;
  git_error_clear();
  if (row == nullptr || !recorded) return row == nullptr && !recorded;
  return git_oid_equal(&row->id, git_tree_entry_id(entry.get())) != 0 &&
         row->mode == static_cast<uint32_t>(git_tree_entry_filemode(entry.get()));
}

// The stash entry's commits' trees: its working tree, its base and its staged tree.
struct StashTrees {
  lg2::Tree entry;
  lg2::Tree base;
  lg2::Tree staged;
};

Result<StashTrees> stash_trees(git_repository* repo, const git_oid& stash) {
  lg2::Commit entry;
  lg2::Commit base;
  lg2::Commit staged;
  StashTrees trees;
  // One call a statement: a handle is filled only when its statement ends.
  int code = git_commit_lookup(lg2::out(entry), repo, &stash);
  if (code == 0) code = git_commit_parent(lg2::out(base), entry.get(), 0);
  if (code == 0) code = git_commit_parent(lg2::out(staged), entry.get(), 1);
  if (code == 0) code = git_commit_tree(lg2::out(trees.entry), entry.get());
  if (code == 0) code = git_commit_tree(lg2::out(trees.base), base.get());
  if (code == 0) code = git_commit_tree(lg2::out(trees.staged), staged.get());
  if (code != 0) return fail(git_error_text(code));
  return trees;
}

// The paths the stash would write whose working copy or index entry someone changed since.
Result<LeftPaths> stash_paths_changed_since(git_repository* repo, const StashTrees& trees,
                                            const std::vector<std::string>& working,
                                            const std::vector<std::string>& staged) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  LeftPaths left;
  for (const auto& path : working) {
    if (!working_path_matches(repo, *workdir, path, trees.base.get()) &&
        !working_path_matches(repo, *workdir, path, trees.entry.get())) {
      left.push_back(path);
    }
  }
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code != 0) {
    return fail(git_error_text(code));
  }
  if (int code = git_index_read(index.get(), 0); code != 0) return fail(git_error_text(code));
  for (const auto& path : staged) {
    if (!index_path_matches(index.get(), path, trees.base.get()) &&
        !index_path_matches(index.get(), path, trees.staged.get())) {
      left.push_back(path);
    }
  }
  return left;
}

// The content `tree` has at `path` as a checkout writes it into the working folder (its
// smudge filters applied); nothing for a path that is no plain file there.
std::optional<std::string> checked_out_content(git_repository* repo, git_tree* tree,
                                               const std::string& path) {
  lg2::TreeEntry entry;
  if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  const git_filemode_t mode = git_tree_entry_filemode(entry.get());
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE) return std::nullopt;
  lg2::Blob blob;
  if (git_blob_lookup(lg2::out(blob), repo, git_tree_entry_id(entry.get())) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  git_blob_filter_options options;
  git_blob_filter_options_init(&options, GIT_BLOB_FILTER_OPTIONS_VERSION);
  lg2::Buf content;
  if (git_blob_filter(content.get(), blob.get(), path.c_str(), &options) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return std::string(content.value.ptr, content.value.size);
}

bool not_before(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Whether the working file at `path` is the file a checkout toward `tree` was writing when it
// was cut: a regular file written since `since` (when the change noted where it was going)
// that holds the start of `tree`'s content there, and not all of it.
bool cut_short_copy(git_repository* repo, const fs::path& workdir, const std::string& path,
                    git_tree* tree, const std::timespec& since) {
  auto full = inside_working_folder(workdir, path);
  struct stat info {};
  if (!full || ::lstat(full->c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      !not_before(info.st_mtim, since)) {
    return false;
  }
  auto wanted = checked_out_content(repo, tree, path);
  if (!wanted || static_cast<size_t>(info.st_size) >= wanted->size()) return false;
  auto bytes = read_working_file(workdir, path);
  return bytes && bytes->size() < wanted->size() && wanted->starts_with(*bytes);
}

std::optional<size_t> stash_position(git_repository* repo, const git_oid& id) {
  struct Search {
    const git_oid* wanted;
    std::optional<size_t> found;
  } search{&id, std::nullopt};
  auto each = [](size_t index, const char*, const git_oid* entry, void* payload) {
    auto* s = static_cast<Search*>(payload);
    if (!git_oid_equal(entry, s->wanted)) return 0;
    s->found = index;
    return 1;
  };
  if (git_stash_foreach(repo, each, &search) < 0) git_error_clear();
  return search.found;
}

}  // namespace

Result<LeftPaths> roll_back_paths(git_repository* repo, const git_oid& from, const git_oid& to,
                                  const std::optional<std::timespec>& target_noted) {
  auto from_tree = tree_of_commit(repo, from);
  if (!from_tree) return fail(from_tree.error());
  auto to_tree = tree_of_commit(repo, to);
  if (!to_tree) return fail(to_tree.error());
  auto paths = paths_changed_between(repo, from_tree->get(), to_tree->get());
  if (!paths) return fail(paths.error());
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  std::vector<std::string> written;
  LeftPaths left;
  for (const auto& path : *paths) {
    if (working_path_matches(repo, *workdir, path, to_tree->get()) ||
        (target_noted && cut_short_copy(repo, *workdir, path, to_tree->get(), *target_noted))) {
      written.push_back(path);
    } else if (!working_path_matches(repo, *workdir, path, from_tree->get())) {
      left.push_back(path);
    }
  }
  if (auto back = write_paths_from(repo, from_tree->get(), to_tree->get(), written); !back) {
    return fail(back.error());
  }
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE) {
    if (int code = git_repository_state_cleanup(repo); code != 0) {
      return fail(git_error_text(code));
    }
  }
  if (auto indexed = set_index_paths(repo, from_tree->get(), *paths); !indexed) {
    return fail(indexed.error());
  }
  return left;
}

Result<LeftPaths> put_stash_back_where_untouched(git_repository* repo, const git_oid& stash,
                                                 bool restore_index) {
  auto trees = stash_trees(repo, stash);
  if (!trees) return fail(trees.error());
  auto working = paths_changed_between(repo, trees->base.get(), trees->entry.get());
  if (!working) return fail(working.error());
  std::vector<std::string> staged;
  if (restore_index) {
    auto listed = paths_changed_between(repo, trees->base.get(), trees->staged.get());
    if (!listed) return fail(listed.error());
    staged = std::move(*listed);
  }
  auto left = stash_paths_changed_since(repo, *trees, *working, staged);
  if (!left || !left->empty()) return left;
  if (auto written = write_paths_from(repo, trees->entry.get(), trees->base.get(), *working);
      !written) {
    return fail(written.error());
  }
  if (auto indexed = set_index_paths(repo, trees->staged.get(), staged); !indexed) {
    return fail(indexed.error());
  }
  if (auto position = stash_position(repo, stash)) {
    if (int code = git_stash_drop(repo, *position); code != 0) {
      log::repo().warn("changes put back, but their stash entry stays: {}", git_error_text(code));
    }
  }
  return LeftPaths{};
}

std::string few_of(const LeftPaths& paths) {
  std::string text;
  for (size_t i = 0; i < paths.size() && i < kNamedPaths; ++i) {
    text += (i == 0 ? "" : ", ") + paths[i];
  }
  if (paths.size() > kNamedPaths) {
    text += " and " + std::to_string(paths.size() - kNamedPaths) + " more";
  }
  return text;
}

}  // namespace vantrel::git
