#include "git/status/ignore_sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "git/lg2/handles.hpp"
#include "git/status/ignore_file_check.hpp"
#include "git/status/ignore_rule_lines.hpp"
#include "git/status/status_sources.hpp"
#include "git/store/index_file.hpp"
#include "git/working_files.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIgnoreFile = ".gitignore";

std::string join(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

std::string_view parent_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

class SourceWalk {
 public:
  explicit SourceWalk(git_repository* repo)
      : repo_(repo), workdir_(git_repository_workdir(repo)) {}

  // The repository's own exclude file and the configured one.
  void check_outside() {
    const fs::path exclude = fs::path(git_repository_commondir(repo_)) / "info" / "exclude";
    note(outside_ignore_file_problem(exclude, shown(exclude)));
    const fs::path excludes = excludes_file(repo_);
    note(outside_ignore_file_problem(excludes, shown(excludes)));
  }

  // The folder at `path` ("" for the top) and all below it a status walks into; `own_rules`
  // false inside a nested repository, where nothing is left out.
  void walk(const std::string& path, bool own_rules) {
    std::vector<std::pair<std::string, bool>> pending{{path, own_rules}};
    while (!pending.empty()) {
      auto [folder, pruning] = std::move(pending.back());
      pending.pop_back();
      util::FileDescriptor fd(::open((workdir_ / folder).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() < 0) continue;
      // Below a folder whose rules cannot be read, nothing may ask libgit2 what is ignored.
      if (!check_ignore_file(fd.get(), folder)) continue;
      for (auto& [name, nested] : subfolders(fd.get())) {
        const std::string below = join(folder, name);
        if (!pruning || nested) {
          if (nested) check_nested_exclude(below);
          pending.emplace_back(below, false);
        } else if (tracked(below) || !ignored(below)) {
          pending.emplace_back(below, true);
        }
      }
    }
  }

  // A folder found in one that a status walks into, outside any nested repository, as the
  // walk above takes it. Its parent's rules and those on the way must have been checked.
  void enter(const std::string& folder) {
    struct stat info {};
    if (::lstat((workdir_ / folder / ".git").c_str(), &info) == 0) {
      enter_nested(folder);
    } else if (tracked(folder) || !ignored(folder)) {
      walk(folder, true);
    }
  }

  // A repository nested in the tree: walked into whole, its own exclude file read.
  void enter_nested(const std::string& folder) {
    check_nested_exclude(folder);
    walk(folder, false);
  }

  // The folders that hold tracked files, when already known: the index is not read again.
  void know_tracked(std::unordered_set<std::string> folders) { tracked_ = std::move(folders); }

  // The folders on the way to `path` decide whether a status reaches it, and with which rules.
  void walk_below(const std::string& path) {
    struct stat itself {};
    if (::lstat((workdir_ / path).c_str(), &itself) != 0 || !S_ISDIR(itself.st_mode)) return;
    bool pruning = true;
    for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
      const std::string folder = path.substr(0, end);
      struct stat info {};
      if (::lstat((workdir_ / folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
      if (pruning) {
        if (::lstat((workdir_ / folder / ".git").c_str(), &info) == 0) {
          if (end == std::string::npos) check_nested_exclude(folder);
          pruning = false;
        } else if (ignored(folder) && !tracked(folder)) {  // a few folders: no index read
          return;
        }
      }
      if (end == std::string::npos) break;
    }
    walk(path, pruning);
  }

  void note(std::optional<std::string> problem) {
    if (problem && (!first_ || *problem < *first_)) first_ = std::move(problem);
  }
  Status result() const {
    if (first_) return fail(*first_);
    return {};
  }
  bool found_outside() const { return first_.has_value(); }

 private:
  // The name a message shows: relative to the working folder when inside it.
  std::string shown(const fs::path& path) const {
    const fs::path relative = path.lexically_normal().lexically_relative(workdir_);
    if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
    return path.string();
  }

  // False when the folder's `.gitignore` cannot be read as ignore rules (noted).
  bool check_ignore_file(int folder_fd, const std::string& folder) {
    auto problem = ignore_file_problem(workdir_, folder_fd, folder);
    const bool readable = !problem.has_value();
    note(std::move(problem));
    return readable;
  }

  // A nested repository's own exclude file, which a status of it (a submodule's) reads.
  void check_nested_exclude(const std::string& folder) {
    const fs::path dot_git = workdir_ / folder / ".git";
    struct stat info {};
    if (::lstat(dot_git.c_str(), &info) != 0) return;
    fs::path git_dir = dot_git;
    if (S_ISREG(info.st_mode)) {
      // "gitdir: {path}", relative to the folder holding the file.
      auto text = read_working_file(workdir_, join(folder, ".git"));
      if (!text || !text->starts_with("gitdir: ")) return;
      std::string target = text->substr(8);
      while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
      git_dir = fs::path(target).is_absolute() ? fs::path(target) : workdir_ / folder / target;
    } else if (!S_ISDIR(info.st_mode)) {
      return;
    }
    const fs::path exclude = git_dir / "info" / "exclude";
    note(outside_ignore_file_problem(exclude, shown(exclude)));
  }

  // The folders directly inside the open folder, each with whether it holds a `.git`.
  std::vector<std::pair<std::string, bool>> subfolders(int folder_fd) {
    std::vector<std::pair<std::string, bool>> found;
    DIR* listing = ::fdopendir(::dup(folder_fd));
    if (listing == nullptr) return found;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == ".." || name == ".git") continue;
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        is_folder = ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode);
      }
      if (!is_folder) continue;
      const std::string dot_git = std::string(name) + "/.git";
      struct stat info {};
      found.emplace_back(name, ::fstatat(folder_fd, dot_git.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0);
    }
    ::closedir(listing);
    return found;
  }

  bool tracked(const std::string& folder) {
    if (!tracked_) load_tracked_folders();
    return tracked_->contains(folder);
  }

  // Asked only once every ignore file on the way to `folder` has been checked.
  bool ignored(const std::string& folder) {
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repo_, (folder + "/").c_str()) != 0) {
      git_error_clear();
      return false;
    }
    return ignored == 1;
  }

  void load_tracked_folders() {
    tracked_.emplace();
    auto add_folders_of = [this](std::string_view path) {
      for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
           slash = path.rfind('/', slash - 1)) {
        if (!tracked_->emplace(path.substr(0, slash)).second) break;  // its parents are in
      }
    };
    const fs::path index = fs::path(git_repository_path(repo_)) / "index";
    if (walk_index_file(index, [&](const IndexFileEntry&, std::string_view path) {
          add_folders_of(path);
        })) {
      return;
    }
    // A form our reader does not know: libgit2's reading of it.
    tracked_->clear();
    lg2::Index handle_index;
    if (git_repository_index(lg2::out(handle_index), repo_) != 0) {
      git_error_clear();
      return;
    }
    for (std::size_t i = 0, count = git_index_entrycount(handle_index.get()); i < count; ++i) {
      const git_index_entry* entry = git_index_get_byindex(handle_index.get(), i);
      if (entry != nullptr && entry->path != nullptr) add_folders_of(entry->path);
    }
  }

  git_repository* repo_;
  fs::path workdir_;
  std::optional<std::unordered_set<std::string>> tracked_;
  std::optional<std::string> first_;
};

}  // namespace

Status check_ignore_sources(git_repository* repo) {
  if (git_repository_workdir(repo) == nullptr) return {};
  SourceWalk walk(repo);
  walk.check_outside();
  // Nothing in the tree is asked about while an outside file is in doubt: libgit2 reads
  // those for every question.
  if (walk.found_outside()) return walk.result();
  walk.walk("", true);
  return walk.result();
}

Status check_ignore_sources_seen(git_repository* repo, std::vector<SeenFolder> seen,
                                 const std::vector<std::string>& gitlinks) {
  if (git_repository_workdir(repo) == nullptr) return {};
  SourceWalk walk(repo);
  walk.check_outside();
  if (walk.found_outside()) return walk.result();
  std::unordered_set<std::string> tracked;
  for (const auto& folder : seen) {
    if (!folder.path.empty()) tracked.insert(folder.path);
  }
  walk.know_tracked(std::move(tracked));
  std::unordered_map<std::string_view, std::vector<std::string_view>> gitlinks_in;
  for (const auto& gitlink : gitlinks) gitlinks_in[parent_folder(gitlink)].push_back(gitlink);

  // A parent sorts before what lies in it: each folder is taken once its parent has told
  // whether its rules hold (a walk there could then ask libgit2 what is ignored).
  std::sort(seen.begin(), seen.end(),
            [](const SeenFolder& a, const SeenFolder& b) { return a.path < b.path; });
  std::unordered_map<std::string_view, bool> walked_into;
  const fs::path workdir(git_repository_workdir(repo));
  for (const auto& folder : seen) {
    bool& open = walked_into[folder.path];
    if (!folder.path.empty()) {
      const auto parent = walked_into.find(parent_folder(folder.path));
      if (parent == walked_into.end() || !parent->second) continue;
    }
    if (!folder.listed) continue;
    if (folder.nested) {
      walk.enter_nested(folder.path);  // all below it, tracked or not
      continue;
    }
    if (folder.problem) {
      walk.note(folder.problem);
      continue;
    }
    open = true;
    for (const auto& name : folder.subfolders) walk.enter(join(folder.path, name));
    if (auto found = gitlinks_in.find(folder.path); found != gitlinks_in.end()) {
      for (const std::string_view gitlink : found->second) {
        struct stat info {};
        if (::lstat((workdir / gitlink).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
          walk.enter(std::string(gitlink));
        }
      }
    }
  }
  return walk.result();
}

Status check_ignore_files_below(git_repository* repo, const std::vector<std::string>& paths) {
  if (git_repository_workdir(repo) == nullptr) return {};
  SourceWalk walk(repo);
  for (const auto& path : paths) {
    if (!path.empty()) walk.walk_below(path);
  }
  return walk.result();
}

Status check_default_excludes_file() {
  const fs::path file = default_excludes_file();
  if (auto problem = outside_ignore_file_problem(file, file.string())) return fail(*problem);
  return {};
}

Status check_incoming_ignore_files(git_repository* repo, git_tree* tree,
                                   const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (path != kIgnoreFile && !path.ends_with(std::string("/") + kIgnoreFile)) continue;
    lg2::TreeEntry entry;
    if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) != 0) {
      git_error_clear();
      continue;
    }
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;
    lg2::Blob blob;
    if (git_blob_lookup(lg2::out(blob), repo, git_tree_entry_id(entry.get())) != 0) {
      git_error_clear();
      continue;
    }
    const std::string_view content(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                   static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    if (std::size_t line = ignore_reader_stall_line(content)) {
      return fail(ignore_stall_text(path, line));
    }
  }
  return {};
}

}  // namespace vantrel::git
