#include "git/change/staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "git/change/change_guard.hpp"
#include "git/change/index_paths.hpp"
#include "git/change/index_restage.hpp"
#include "git/change/lock_files.hpp"
#include "git/lg2/handles.hpp"
#include "git/change/locked_index.hpp"
#include "git/walk/peel.hpp"
#include "git/status/status_list.hpp"
#include "git/working_files.hpp"
#include "git/working_writes.hpp"
#include "git/status/ignore_sources.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"
#include "util/path_join.hpp"
#include "util/text.hpp"

namespace vantrel::git {

namespace {

// Every path joined to the working folder, refused as a whole when one of them is unsafe or
// lies beyond a symbolic link, so that nothing is touched for a list that holds a bad path.
Result<std::vector<std::filesystem::path>> join_all(const std::filesystem::path& workdir,
                                                    const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> joined;
  joined.reserve(paths.size());
  for (const auto& path : paths) {
    auto full = inside_working_folder(workdir, path);
    if (!full) return fail(full.error());
    joined.push_back(std::move(*full));
  }
  return joined;
}

// HEAD's commit, or none when HEAD does not resolve (a repository without commits).
Result<lg2::Commit> head_commit_if_any(git_repository* repo) {
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) < 0) {
    git_error_clear();
    return lg2::Commit();
  }
  return peel_to_commit(head.get());
}

Result<lg2::Tree> tree_of(git_commit* commit) {
  lg2::Tree tree;
  if (commit == nullptr) return tree;
  if (int code = git_commit_tree(lg2::out(tree), commit); code < 0) {
    return fail(git_error_text(code));
  }
  return tree;
}

bool tree_has_path(git_tree* tree, const std::string& path) {
  if (tree == nullptr) return false;
  lg2::TreeEntry entry;
  if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  return true;
}

// A symbolic link, or a pipe, socket or device: nothing the checkout may open or write into.
bool is_link_or_special(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISLNK(info.st_mode) || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode));
}

// The entries that stand where HEAD's copies of `paths` go: a linked folder on the way, or a
// link, pipe, socket or device in the file's own place. The checkout would write through a
// link into whatever it points at, and wait on a pipe for ever, so they are removed first and
// HEAD's copy is put in their place, as git does. Only HEAD's
// own paths may replace a link; any other path beyond a linked folder refuses the whole list.
// Decided before anything changes.
Result<std::set<std::string>> entries_in_the_way(const std::filesystem::path& workdir,
                                               git_tree* head,
                                               const std::vector<std::string>& paths) {
  std::set<std::string> links;
  for (const auto& path : paths) {
    if (auto ok = check_relative_path(path); !ok) return fail(ok.error());
    auto folder = linked_folder_on_the_way(workdir, path);
    const bool in_head = tree_has_path(head, path);
    if (folder && !in_head) return fail(beyond_link_text(path));
    if (folder) {
      links.insert(std::move(*folder));
    } else if (in_head && is_link_or_special(workdir / path)) {
      links.insert(path);
    }
  }
  return links;
}

// The paths of the untracked files, each file of a new folder on its own.
Result<std::set<std::string>> untracked_paths(git_repository* repo) {
  auto list = read_untracked_status_list(repo);
  if (!list) return fail(list.error());
  std::set<std::string> untracked;
  const size_t count = git_status_list_entrycount(list->get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list->get(), i);
    if (entry == nullptr || (entry->status & GIT_STATUS_WT_NEW) == 0) continue;
    if (auto path = status_entry_path(*entry)) untracked.insert(std::move(*path));
  }
  return untracked;
}

// HEAD's content of the file `path` as a checkout writes it (Git's filters applied), and how.
Result<std::pair<std::string, WorkingFileKind>> head_content(git_repository* repo, git_tree* head,
                                                             const std::string& path) {
  lg2::TreeEntry entry;
  if (int code = git_tree_entry_bypath(lg2::out(entry), head, path.c_str()); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Blob blob;
  if (int code = git_blob_lookup(lg2::out(blob), repo, git_tree_entry_id(entry.get())); code < 0) {
    return fail(git_error_text(code));
  }
  const git_filemode_t mode = git_tree_entry_filemode(entry.get());
  if (mode == GIT_FILEMODE_LINK) {
    return std::pair{std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<size_t>(git_blob_rawsize(blob.get()))),
                     WorkingFileKind::link};
  }
  git_blob_filter_options options;
  git_blob_filter_options_init(&options, GIT_BLOB_FILTER_OPTIONS_VERSION);
  lg2::Buf filtered;
  if (int code = git_blob_filter(filtered.get(), blob.get(), path.c_str(), &options); code < 0) {
    return fail(git_error_text(code));
  }
  return std::pair{std::string(filtered.value.ptr, filtered.value.size),
                   mode == GIT_FILEMODE_BLOB_EXECUTABLE ? WorkingFileKind::executable
                                                        : WorkingFileKind::regular};
}

// The files of HEAD that `paths` name (a folder stands for the files below it).
std::vector<std::string> head_files_named_by(git_repository* repo, git_tree* head,
                                             const std::vector<std::string>& paths) {
  lg2::Index index;
  if (git_repository_index(lg2::out(index), repo) < 0) git_error_clear();
  std::set<std::string> files;
  for (const auto& path : paths) {
    for (auto& file : files_named_by(index.get(), head, path)) {
      if (tree_has_path(head, file)) files.insert(std::move(file));
    }
  }
  return {files.begin(), files.end()};
}

// Writes HEAD's copy of each file, relative to the working folder without following links.
// A path that HEAD lacks (a staged new file) stays on disk, untracked.
Status restore_from_head(git_repository* repo, git_tree* head, WorkingFolderWrites& writes,
                         const std::vector<std::string>& paths) {
  for (const auto& file : head_files_named_by(repo, head, paths)) {
    lg2::TreeEntry entry;
    if (git_tree_entry_bypath(lg2::out(entry), head, file.c_str()) < 0) {
      git_error_clear();
      continue;
    }
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;  // a submodule
    auto content = head_content(repo, head, file);
    if (!content) return fail(content.error());
    if (auto written = writes.write(file, content->first, content->second); !written) {
      return fail(written.error());
    }
  }
  return {};
}

// The rows that name a file. A file whose name is not valid UTF-8 is listed with an empty
// name; such a row cannot be told apart from another, so it is passed over, and the rows
// beside it are staged all the same.
std::vector<std::string> named_rows(const std::vector<std::string>& rows) {
  std::vector<std::string> named;
  named.reserve(rows.size());
  for (const auto& row : rows) {
    if (!row.empty()) named.push_back(row);
  }
  if (named.size() < rows.size()) {
    log::repo().info("stage: passed over {} row(s) without a usable file name",
                     rows.size() - named.size());
  }
  return named;
}

}  // namespace

Status stage_paths(git_repository* repo, const std::vector<std::string>& requested) {
  KeptIndex once;
  return stage_paths(repo, once, requested);
}

Status stage_paths(git_repository* repo, KeptIndex& kept,
                   const std::vector<std::string>& requested) {
  auto guard = ChangeGuard::shared(repo);
  if (!guard) return fail(guard.error());
  if (requested.empty()) {
    return change_index_under_lock(repo, kept, [](git_index* index) -> Status {
      char star[] = "*";
      char* specs[] = {star};
      git_strarray all = {specs, 1};
      if (int code = git_index_add_all(index, &all, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr);
          code < 0) {
        return fail("Failed to stage files: " + git_error_text(code));
      }
      return {};
    });
  }
  const auto paths = named_rows(requested);
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  auto joined = join_all(*workdir, paths);
  if (!joined) return fail(joined.error());
  // Files the index tracks already are staged on the file's bytes where the kept index is
  // out of date, rather than parsing the whole index for them.
  auto in_place = [&](const std::filesystem::path& index_file, int out) {
    return restage_in_place(repo, index_file, out, paths, [&kept] { return kept.settings_stand(); });
  };
  auto change = [&](git_index* index) -> Status {
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      if (entry_exists((*joined)[i])) {
        if (!stageable_entry((*joined)[i])) {
          return fail("Failed to stage '" + path + "': not a regular file");
        }
        if (int code = git_index_add_bypath(index, path.c_str()); code < 0) {
          return fail("Failed to stage '" + path + "': " + git_error_text(code));
        }
      } else if (int code = git_index_remove_bypath(index, path.c_str()); code < 0) {
        return fail("Failed to stage deletion '" + path + "': " + git_error_text(code));
      }
    }
    return {};
  };
  return change_index_under_lock(repo, kept, change, in_place);
}

Status unstage_paths(git_repository* repo, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (path.find('\0') != std::string::npos) return fail(std::string(kNulByteMessage));
  }
  auto guard = ChangeGuard::shared(repo);
  if (!guard) return fail(guard.error());
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) < 0) {
    git_error_clear();
    return change_index_under_lock(repo, [&](git_index* index) -> Status {
      for (const auto& path : paths) {
        // A folder stands for the files below it; removing a path drops its conflict entries.
        for (const auto& file : files_named_by(index, nullptr, path)) {
          if (git_index_remove_bypath(index, file.c_str()) < 0) git_error_clear();
        }
      }
      return {};
    });
  }
  auto commit = peel_to_commit(head.get());
  if (!commit) return fail(commit.error());
  if (auto reset = reset_index_paths(repo, commit->get(), paths); !reset) {
    return fail("Failed to unstage files: " + reset.error());
  }
  return {};
}

Result<std::uint64_t> discard_paths(git_repository* repo, const std::vector<std::string>& paths) {
  auto guard = ChangeGuard::shared(repo);
  if (!guard) return fail(guard.error());
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  if (Status readable = check_ignore_sources(repo); !readable) return fail(readable.error());
  auto untracked = untracked_paths(repo);
  if (!untracked) return fail(untracked.error());

  std::vector<std::string> deletions;
  std::vector<std::string> others;
  for (const auto& path : paths) {
    (untracked->contains(path) ? deletions : others).push_back(path);
  }
  // Every path is checked before anything is touched: an untracked file is deleted only
  // inside the working folder, and a tracked one is restored only there.
  auto doomed = join_all(*workdir, deletions);
  if (!doomed) return fail(doomed.error());
  auto head = head_commit_if_any(repo);
  if (!head) return fail(head.error());
  auto tree = tree_of(head->get());
  if (!tree) return fail(tree.error());
  auto links = entries_in_the_way(*workdir, tree->get(), others);
  if (!links) return fail(links.error());

  // Tracked paths are unstaged before their files are restored: a lock held on the index
  // would make that fail, so it is named before anything is deleted or written.
  if (!others.empty() && *head) {
    if (auto free = refuse_while_locked(repo, "discard changes", {"index"}); !free) {
      return fail(free.error());
    }
  }

  auto writes = WorkingFolderWrites::open(*workdir);
  if (!writes) return fail("Failed to discard changes: " + writes.error());
  writes->allow_replacing(*links);
  std::uint64_t count = 0;
  for (const auto& file : deletions) {
    // One file only: a folder that happens to be named is not emptied.
    auto removed = writes->remove(file);
    if (!removed) return fail("Failed to discard changes: " + removed.error());
    if (*removed) ++count;
  }
  if (others.empty()) return count;

  if (!*head) {
    lg2::Reference unborn;
    return fail("Failed to discard changes: " +
                git_error_text(git_repository_head(lg2::out(unborn), repo)));
  }
  // A path that could not be unstaged keeps its working file: restoring it anyway would throw
  // the unstaged changes away while the staged ones stay, and report that as done.
  if (auto reset = reset_index_paths(repo, head->get(), others); !reset) {
    return fail("Failed to discard changes: " + reset.error());
  }
  if (auto restored = restore_from_head(repo, tree->get(), *writes, others); !restored) {
    return fail("Failed to discard changes: " + restored.error());
  }
  return count + others.size();
}

}  // namespace vantrel::git
