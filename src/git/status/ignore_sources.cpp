#include "git/status/ignore_sources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "git/lg2/handles.hpp"
#include "git/status/ignore_rule_lines.hpp"
#include "git/status/status_sources.hpp"
#include "git/store/index_file.hpp"
#include "git/working_files.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIgnoreFile = ".gitignore";

// Why the file open at `fd` cannot be read as ignore rules; nothing when it can.
std::optional<std::string> unreadable_rules(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;  // gone meanwhile: nothing is read
  if (S_ISDIR(info.st_mode)) return std::nullopt;   // libgit2 passes over a folder
  if (!S_ISREG(info.st_mode)) return "Cannot read " + name + ": not a regular file";
  if (static_cast<std::uint64_t>(info.st_size) > kMaxWorkingFileBytes) {
    return "Cannot read " + name + ": file is larger than " +
           std::to_string(kMaxWorkingFileBytes) + " bytes";
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // an error reading: libgit2 would read nothing either
    content.append(chunk, static_cast<std::size_t>(got));
    if (content.size() > kMaxWorkingFileBytes) {
      return "Cannot read " + name + ": file is larger than " +
             std::to_string(kMaxWorkingFileBytes) + " bytes";
    }
  }
  if (std::size_t line = ignore_reader_stall_line(content)) return ignore_stall_text(name, line);
  return std::nullopt;
}

// A file outside the working folder's walk (the excludes files), read as libgit2 reads it:
// following links, never waiting on a pipe.
std::optional<std::string> check_outside_file(const fs::path& path, const std::string& name) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return "Cannot read " + name + ": not a regular file";
  util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;  // unreadable: libgit2 reads nothing
  return unreadable_rules(fd.get(), name);
}

std::string join(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

class SourceWalk {
 public:
  explicit SourceWalk(git_repository* repo)
      : repo_(repo), workdir_(git_repository_workdir(repo)) {
    char resolved[PATH_MAX];
    if (::realpath(workdir_.c_str(), resolved) != nullptr) real_workdir_ = resolved;
  }

  // The repository's own exclude file and the configured one.
  void check_outside() {
    const fs::path exclude = fs::path(git_repository_commondir(repo_)) / "info" / "exclude";
    note(check_outside_file(exclude, shown(exclude)));
    const fs::path excludes = excludes_file(repo_);
    note(check_outside_file(excludes, shown(excludes)));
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
    const std::string name = join(folder, kIgnoreFile);
    auto noted = [this](std::optional<std::string> problem) {
      const bool readable = !problem.has_value();
      note(std::move(problem));
      return readable;
    };
    struct stat info {};
    if (::fstatat(folder_fd, kIgnoreFile, &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISLNK(info.st_mode)) {
      // libgit2 follows the link; it is read here only where it stays in the working folder.
      char resolved[PATH_MAX];
      if (::realpath((workdir_ / name).c_str(), resolved) == nullptr) return true;  // dangling
      const std::string target(resolved);
      if (real_workdir_.empty() || target.compare(0, real_workdir_.size(), real_workdir_) != 0 ||
          (target.size() > real_workdir_.size() && target[real_workdir_.size()] != '/')) {
        // Nothing out of the working folder is read: only what stands there is looked at, as
        // a pipe or device there would block libgit2's open.
        struct stat target_info {};
        if (::stat(resolved, &target_info) != 0 || S_ISREG(target_info.st_mode) ||
            S_ISDIR(target_info.st_mode)) {
          return true;
        }
        return noted("Cannot read " + name + ": not a regular file");
      }
      util::FileDescriptor fd(::open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      return fd.get() < 0 || noted(unreadable_rules(fd.get(), name));
    }
    if (S_ISDIR(info.st_mode)) return true;
    if (!S_ISREG(info.st_mode)) return noted("Cannot read " + name + ": not a regular file");
    util::FileDescriptor fd(
        ::openat(folder_fd, kIgnoreFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    return fd.get() < 0 || noted(unreadable_rules(fd.get(), name));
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
    note(check_outside_file(exclude, shown(exclude)));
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
  std::string real_workdir_;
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
  if (auto problem = check_outside_file(file, file.string())) return fail(*problem);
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
