#include "git/change/unsafe_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>

#include "git/change/checkout_in_the_way.hpp"
#include "git/lg2/handles.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {

namespace {

void add_delta_paths(const git_diff_delta& delta, std::set<std::string>& paths) {
  if (delta.old_file.path != nullptr) paths.insert(delta.old_file.path);
  if (delta.new_file.path != nullptr) paths.insert(delta.new_file.path);
}

Result<std::vector<std::string>> paths_of(git_diff* diff) {
  std::set<std::string> paths;
  const size_t count = git_diff_num_deltas(diff);
  for (size_t i = 0; i < count; ++i) add_delta_paths(*git_diff_get_delta(diff, i), paths);
  return std::vector<std::string>(paths.begin(), paths.end());
}

// The mode `tree` records at `path`; 0 when it has nothing there.
unsigned mode_in(git_tree* tree, const std::string& path) {
  if (tree == nullptr) return 0;
  lg2::TreeEntry entry;
  if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) != 0) {
    git_error_clear();
    return 0;
  }
  return static_cast<unsigned>(git_tree_entry_filemode(entry.get()));
}

bool is_file_mode(unsigned mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

bool is_special(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode); }

// Whether the folder `relative` holds anything that `tree` does not record as a file or link
// (folders themselves aside): the user's own files, which clearing the folder would delete.
// Links are not followed; a folder that cannot be read counts as holding something.
bool holds_untracked(const std::filesystem::path& workdir, const std::string& relative,
                     git_tree* tree) {
  const std::filesystem::path folder = workdir / relative;
  std::error_code error;
  std::filesystem::recursive_directory_iterator item(folder, error);
  for (const std::filesystem::recursive_directory_iterator end; !error && item != end;
       item.increment(error)) {
    if (item->is_directory(error) && !item->is_symlink(error)) continue;
    const std::string inside = item->path().lexically_relative(folder).generic_string();
    const unsigned mode = mode_in(tree, relative + "/" + inside);
    if (!is_file_mode(mode) && mode != GIT_FILEMODE_LINK) return true;
  }
  return static_cast<bool>(error);
}

// The folders on the way to the paths, each looked at once.
class WayChecker {
 public:
  WayChecker(const std::filesystem::path& workdir, git_tree* written, git_tree* baseline)
      : workdir_(workdir), written_(written), baseline_(baseline) {}

  // The first folder on the way to `relative` that is not a real folder (nor absent), if any.
  std::optional<std::string> blocked_folder(const std::string& relative) {
    size_t end = relative.find('/');
    while (end != std::string::npos) {
      const std::string folder = relative.substr(0, end);
      auto [known, fresh] = folders_.try_emplace(folder, Way::open);
      if (fresh) known->second = look_at(folder);
      if (known->second == Way::blocked) return folder;
      if (known->second == Way::absent) return std::nullopt;  // nothing stands below
      end = relative.find('/', end + 1);
    }
    return std::nullopt;
  }

 private:
  enum class Way { open, absent, blocked };

  Way look_at(const std::string& folder) {
    struct stat info {};
    if (::lstat((workdir_ / folder).c_str(), &info) != 0) return Way::absent;
    if (S_ISDIR(info.st_mode)) return Way::open;
    // A link or file Git records in its place that the written tree turns into a folder:
    // libgit2 removes it before it writes below it (a file with local changes is refused as
    // a change in the way first).
    if (mode_in(written_, folder) == GIT_FILEMODE_TREE &&
        ((S_ISLNK(info.st_mode) && mode_in(baseline_, folder) == GIT_FILEMODE_LINK) ||
         (S_ISREG(info.st_mode) && is_file_mode(mode_in(baseline_, folder))))) {
      return Way::absent;
    }
    return Way::blocked;
  }

  const std::filesystem::path& workdir_;
  git_tree* written_;
  git_tree* baseline_;
  std::map<std::string, Way> folders_;
};

}  // namespace

Result<std::vector<std::string>> paths_changed_between(git_repository* repo, git_tree* from,
                                                       git_tree* to) {
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
  lg2::Diff diff;
  if (int code = git_diff_tree_to_tree(lg2::out(diff), repo, from, to, &options); code < 0) {
    return fail(git_error_text(code));
  }
  return paths_of(diff.get());
}

Result<std::vector<std::string>> paths_with_local_changes(git_repository* repo) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = 0;  // tracked changes only: the stash leaves untracked files alone
  lg2::StatusList list;
  if (int code = git_status_list_new(lg2::out(list), repo, &options); code < 0) {
    return fail(git_error_text(code));
  }
  std::set<std::string> paths;
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) continue;
    if (entry->head_to_index != nullptr) add_delta_paths(*entry->head_to_index, paths);
    if (entry->index_to_workdir != nullptr) add_delta_paths(*entry->index_to_workdir, paths);
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

std::vector<std::string> unsafe_entries(const std::filesystem::path& workdir,
                                        const std::vector<std::string>& paths, git_tree* written,
                                        git_tree* baseline) {
  WayChecker way(workdir, written, baseline);
  std::set<std::string> found;
  for (const auto& path : paths) {
    if (auto folder = way.blocked_folder(path)) {
      found.insert(std::move(*folder));
      continue;
    }
    struct stat info {};
    if (::lstat((workdir / path).c_str(), &info) != 0) continue;
    if (is_special(info.st_mode)) {
      found.insert(path);
    } else if (S_ISDIR(info.st_mode)) {
      // A folder where a file is written: libgit2 clears it away, the untracked files inside
      // it and all, or stops half-way through the checkout. Only a folder that Git records
      // there and that holds nothing but its tracked files is Git's to replace.
      const unsigned target = mode_in(written, path);
      const bool writes_a_file = is_file_mode(target) || target == GIT_FILEMODE_LINK;
      if (writes_a_file && (mode_in(baseline, path) != GIT_FILEMODE_TREE ||
                            holds_untracked(workdir, path, baseline))) {
        found.insert(path);
      }
    } else if (S_ISLNK(info.st_mode)) {
      const unsigned target = mode_in(written, path);
      const bool writes_a_file = is_file_mode(target);
      if (writes_a_file && mode_in(baseline, path) != GIT_FILEMODE_LINK) found.insert(path);
    }
  }
  return std::vector<std::string>(found.begin(), found.end());
}

Result<std::vector<std::string>> unsafe_for_stash(git_repository* repo) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  auto paths = paths_with_local_changes(repo);
  if (!paths) return fail(paths.error());
  if (paths->empty()) return std::vector<std::string>();
  lg2::Object head;
  if (int code = git_revparse_single(lg2::out(head), repo, "HEAD^{tree}"); code < 0) {
    return fail(git_error_text(code));
  }
  auto* tree = reinterpret_cast<git_tree*>(head.get());
  return unsafe_entries(*workdir, *paths, tree, tree);
}

std::string unsafe_entries_text(const std::vector<std::string>& entries) {
  return "a folder, symbolic link, pipe, socket or device stands where files would be written: " +
         listed_files(entries) + ". Move it out of the way first";
}

int checkout_open_flags() { return O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_NONBLOCK; }

}  // namespace vantrel::git
