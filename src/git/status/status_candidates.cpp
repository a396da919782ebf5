#include "git/status/status_candidates.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "git/store/index_file.hpp"
#include "git/lg2/handles.hpp"
#include "git/status/status_sources.hpp"
#include "git/status/submodule_lookup.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

// One tracked file: where its entry lies in the index file, whose stat data are read in
// place, and where its NUL-terminated path lies (see Snapshot::paths).
struct TrackedFile {
  std::uint32_t at = 0;
  std::uint32_t path = 0;
};

// A name the index knows in a folder (a file's or a folder's), in Snapshot::paths.
struct Name {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};

struct Folder {
  std::uint32_t path = 0;  // in Snapshot::paths, without a trailing slash; empty for the top
  std::uint32_t path_size = 0;
  std::vector<TrackedFile> files;
  std::vector<Name> names;  // every name the index knows here, sorted
};

// The index file's entries grouped by folder: the threads never touch libgit2. The entries
// stay in the mapped file; the snapshot holds where each lies, a few bytes apiece, as every
// page a cold process fills costs more than reading a page of the file.
struct Snapshot {
  IndexFileMapping index;
  // The paths of a version 4 index, which stores each shortened by the one before it; the
  // paths of the other versions are read in place.
  std::vector<char> own_paths;
  std::vector<Folder> folders;
  std::vector<std::string> gitlinks;  // tracked repositories: libgit2 asks each for its state

  const char* paths() const {
    return own_paths.empty() ? reinterpret_cast<const char*>(index.data()) : own_paths.data();
  }
  std::string_view path(const Folder& folder) const { return {paths() + folder.path, folder.path_size}; }
  std::string_view name(const Name& name) const { return {paths() + name.at, name.size}; }
};

constexpr unsigned kLookPastStat = GIT_INDEX_ENTRY_VALID;
constexpr unsigned kLookPastStatExtended =
    GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE;

// Whether git takes a file as the entry on its stat data alone: not when flags make it look
// past them.
bool trusted(const IndexFileEntry& entry) {
  return (entry.flags & kLookPastStat) == 0 && (entry.flags_extended & kLookPastStatExtended) == 0;
}

// True when `folder` is `path` or a folder above it.
bool within(std::string_view path, std::string_view folder) {
  return folder.empty() || path == folder ||
         (path.size() > folder.size() && path[folder.size()] == '/' && path.starts_with(folder));
}

class SnapshotBuilder {
 public:
  explicit SnapshotBuilder(IndexFileMapping index) : snapshot_{std::move(index)} {}

  // Nothing when an entry needs a full scan (a conflict), the entries are out of git's order
  // or the file cannot be read.
  std::optional<Snapshot> build() {
    const bool own = snapshot_.index.version() == 4;
    const char* const mapped = reinterpret_cast<const char*>(snapshot_.index.data());
    snapshot_.folders.push_back(Folder{});
    chain_.push_back(0);
    bool failed = false;
    auto read = walk_index_mapping(
        snapshot_.index, [&](const IndexFileEntry& entry, std::string_view path, std::size_t at) {
          if (failed || (entry.flags & GIT_INDEX_ENTRY_STAGEMASK) != 0) {
            failed = true;
            return;
          }
          std::size_t path_at = 0;
          if (own) {
            path_at = snapshot_.own_paths.size();
            snapshot_.own_paths.insert(snapshot_.own_paths.end(), path.begin(), path.end());
            snapshot_.own_paths.push_back('\0');
          } else {
            path_at = static_cast<std::size_t>(path.data() - mapped);
          }
          if (path_at + path.size() > UINT32_MAX || !place(entry, path_at, path.size(), at)) {
            failed = true;
          }
        });
    if (!read || failed) return std::nullopt;
    for (auto& folder : snapshot_.folders) {
      std::sort(folder.names.begin(), folder.names.end(), [&](const Name& a, const Name& b) {
        return snapshot_.name(a) < snapshot_.name(b);
      });
    }
    return std::move(snapshot_);
  }

 private:
  // Files the entry's path under its folder, making the folders on the way. The entries come
  // in git's order, so all that lies below a folder comes in one run: a folder left is never
  // met again. False when the entry is out of that order.
  bool place(const IndexFileEntry& entry, std::size_t path_at, std::size_t size, std::size_t at) {
    const std::string_view path(snapshot_.paths() + path_at, size);
    if (!(snapshot_.name(previous_) < path)) return false;
    previous_ = Name{static_cast<std::uint32_t>(path_at), static_cast<std::uint32_t>(size)};
    const std::size_t slash = path.rfind('/');
    const std::string_view in = slash == std::string_view::npos ? "" : path.substr(0, slash);
    auto folder_path = [&](std::size_t folder) { return snapshot_.path(snapshot_.folders[folder]); };
    while (chain_.size() > 1 && !within(in, folder_path(chain_.back()))) chain_.pop_back();
    while (folder_path(chain_.back()).size() != in.size()) {
      const std::size_t parent = chain_.back();
      const std::size_t start = parent == 0 ? 0 : snapshot_.folders[parent].path_size + 1;
      const std::size_t end = std::min(in.find('/', start), in.size());
      snapshot_.folders[parent].names.push_back(
          Name{static_cast<std::uint32_t>(path_at + start), static_cast<std::uint32_t>(end - start)});
      Folder made;
      made.path = static_cast<std::uint32_t>(path_at);
      made.path_size = static_cast<std::uint32_t>(end);
      snapshot_.folders.push_back(std::move(made));
      chain_.push_back(snapshot_.folders.size() - 1);
    }
    Folder& folder = snapshot_.folders[chain_.back()];
    const std::size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    folder.names.push_back(
        Name{static_cast<std::uint32_t>(path_at + name), static_cast<std::uint32_t>(size - name)});
    if (entry.mode == GIT_FILEMODE_COMMIT) {
      snapshot_.gitlinks.emplace_back(path);
    } else {
      folder.files.push_back(TrackedFile{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(path_at)});
    }
    return true;
  }

  Snapshot snapshot_;
  std::vector<std::size_t> chain_;  // the folders holding the last entry, the top first
  Name previous_;                   // the last entry's path, at first an empty one
};

std::optional<Snapshot> build_snapshot(const std::filesystem::path& index) {
  auto mapping = IndexFileMapping::open(index);
  if (!mapping) return std::nullopt;
  return SnapshotBuilder(std::move(*mapping)).build();
}

std::uint32_t canonical_mode(mode_t mode) {
  if (S_ISREG(mode)) return (mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  if (S_ISLNK(mode)) return GIT_FILEMODE_LINK;
  return 0;
}

// True when git would take the file as its index entry without reading it: the same stat
// data, written before the index (a file changed in the index's own tick is only told apart
// by its content).
bool unchanged(const struct stat& info, const IndexFileEntry& file, const timespec& index_time) {
  const auto index_s = static_cast<std::int32_t>(index_time.tv_sec);
  const auto index_ns = static_cast<std::uint32_t>(index_time.tv_nsec);
  const auto mtime_s = static_cast<std::int32_t>(file.mtime_s);
  const bool older = index_s > mtime_s || (index_s == mtime_s && index_ns > file.mtime_ns);
  return trusted(file) && canonical_mode(info.st_mode) == file.mode && info.st_size >= 0 &&
         static_cast<std::uint64_t>(info.st_size) == file.size &&
         static_cast<std::int32_t>(info.st_mtim.tv_sec) == mtime_s &&
         static_cast<std::uint32_t>(info.st_mtim.tv_nsec) == file.mtime_ns &&
         static_cast<std::int32_t>(info.st_ctim.tv_sec) == static_cast<std::int32_t>(file.ctime_s) &&
         static_cast<std::uint32_t>(info.st_ctim.tv_nsec) == file.ctime_ns &&
         static_cast<std::uint32_t>(info.st_ino) == file.inode && info.st_uid == file.uid &&
         info.st_gid == file.gid && older;
}

// A folder below `root`, reached without following any link.
int open_folder(int root, std::string_view path) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string relative = path.empty() ? std::string(".") : std::string(path);
  return static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
}

// True when the tracked repository at `path` was never checked out: a plain folder, reached
// without links, with no `.git` of any kind in it.
bool never_checked_out(int root, std::string_view path) {
  util::FileDescriptor folder(open_folder(root, path));
  if (folder.get() < 0) return false;
  struct stat info {};
  return ::fstatat(folder.get(), ".git", &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + name.size() + 2);
  if (!folder.empty()) path.append(folder).push_back('/');
  return path.append(name);
}

// The folders, shared out to threads one at a time.
class FolderCheck {
 public:
  FolderCheck(const Snapshot& snapshot, int root, std::filesystem::path workdir,
              timespec index_time)
      : snapshot_(snapshot), root_(root), workdir_(std::move(workdir)), index_time_(index_time) {}

  // What one thread found: the candidates, and the tracked files with more than one name.
  struct Found {
    std::vector<std::string> paths;
    std::vector<std::string> linked;
    std::vector<std::uint64_t> linked_inodes;
    std::vector<SeenFolder> seen;
  };

  void run(Found& found) {
    for (std::size_t next = next_++; next < snapshot_.folders.size() && !undecidable_;
         next = next_++) {
      check(snapshot_.folders[next], found);
    }
  }
  bool undecidable() const { return undecidable_; }

 private:
  void check(const Folder& folder, Found& found) {
    const std::string_view path = snapshot_.path(folder);
    util::FileDescriptor fd(open_folder(root_, path));
    SeenFolder& seen = found.seen.emplace_back();
    seen.path = path;
    if (fd.get() < 0) {
      // A tracked folder that is gone: all below it is deleted. Anything else in its place
      // (a link, a file) is left to a full scan.
      if (errno == ENOENT && !path.empty()) {
        found.paths.push_back(std::string(path) + "/");
      } else {
        undecidable_ = true;
      }
      return;
    }
    // A file's name follows its folder's path in its own.
    const std::size_t name_at = path.empty() ? 0 : path.size() + 1;
    for (const TrackedFile& file : folder.files) {
      const char* const file_path = snapshot_.paths() + file.path;
      struct stat info {};
      if (::fstatat(fd.get(), file_path + name_at, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) {
          undecidable_ = true;
          return;
        }
        if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
          found.linked.emplace_back(file_path);
          found.linked_inodes.push_back(info.st_ino);
        }
        if (unchanged(info, index_entry_fields(snapshot_.index.data() + file.at), index_time_)) continue;
      }
      found.paths.emplace_back(file_path);
    }
    seen.listed = true;
    if (list_unknown_names(folder, fd.get(), found.paths, seen)) {
      seen.problem = ignore_file_problem(workdir_, fd.get(), seen.path);
    }
  }

  // Names on disk the index does not know: untracked or ignored, a scan tells which. What
  // the ignore check needs is noted in `seen`; true when the folder holds a `.gitignore`.
  bool list_unknown_names(const Folder& folder, int fd, std::vector<std::string>& found,
                          SeenFolder& seen) {
    bool ignore_file = false;
    DIR* listing = ::fdopendir(::dup(fd));
    if (listing == nullptr) {
      undecidable_ = true;
      return false;
    }
    errno = 0;
    const std::string_view path = snapshot_.path(folder);
    auto known = [&](std::string_view name) {
      return std::binary_search(folder.names.begin(), folder.names.end(), name,
                                [&](const auto& a, const auto& b) { return text(a) < text(b); });
    };
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == ".gitignore") ignore_file = true;
      if (name == ".git" && !path.empty()) {
        // libgit2 steps into a folder holding a repository only while its index lists
        // something below it: the scan takes the whole folder, against every entry below it.
        seen.nested = true;
        found.push_back(std::string(path) + "/");
      }
      if (name == "." || name == ".." || (path.empty() && name == ".git") || known(name)) {
        continue;
      }
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        is_folder = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode);
      }
      found.push_back(join(path, name) + (is_folder ? "/" : ""));
      if (is_folder && name != ".git") seen.subfolders.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) undecidable_ = true;
    ::closedir(listing);
    return ignore_file;
  }

  std::string_view text(const Name& name) const { return snapshot_.name(name); }
  static std::string_view text(std::string_view name) { return name; }

  const Snapshot& snapshot_;
  const int root_;
  const std::filesystem::path workdir_;
  const timespec index_time_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> undecidable_{false};
};

void sort_linked(TrackedFacts& facts) {
  std::sort(facts.linked.begin(), facts.linked.end());
  facts.linked.erase(std::unique(facts.linked.begin(), facts.linked.end()), facts.linked.end());
  std::sort(facts.linked_inodes.begin(), facts.linked_inodes.end());
  facts.linked_inodes.erase(std::unique(facts.linked_inodes.begin(), facts.linked_inodes.end()),
                            facts.linked_inodes.end());
}

std::filesystem::path index_file(git_repository* repo) {
  return std::filesystem::path(git_repository_path(repo)) / "index";
}

// The paths at both ends of every difference between HEAD's tree and the index: with all of
// them scanned, a rename pairs the same paths as in a scan of everything. Nothing when that
// cannot be told. libgit2 reads the whole index only when the index file does not tell that
// nothing is staged.
std::optional<std::vector<std::string>> staged_paths(git_repository* repo) {
  auto unknown = [] {
    git_error_clear();
    return std::nullopt;
  };
  // Each handle is filled when its statement ends.
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) < 0) return unknown();
  lg2::Object tree;
  if (git_reference_peel(lg2::out(tree), head.get(), GIT_OBJECT_TREE) < 0) return unknown();
  if (index_records_tree(index_file(repo), *git_object_id(tree.get()))) {
    return std::vector<std::string>{};
  }
  lg2::Index index;
  if (git_repository_index(lg2::out(index), repo) < 0) return unknown();
  if (git_index_read(index.get(), 0) < 0) return unknown();
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  lg2::Diff diff;
  if (git_diff_tree_to_index(lg2::out(diff), repo, reinterpret_cast<git_tree*>(tree.get()),
                             index.get(), &options) < 0) {
    return unknown();
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    for (const char* path : {delta->old_file.path, delta->new_file.path}) {
      if (path != nullptr) paths.emplace_back(path);
    }
  }
  return paths;
}

// What a comparison of the working files with the index file finds, with `threads`
// threads; nothing when the tree cannot be judged this way. The tracked repositories are
// candidates but those never checked out, which are set apart: whether libgit2 is certain
// to call them unmodified is for `.gitmodules` to tell.
struct Compared {
  std::vector<std::string> paths;
  std::vector<std::string> never_checked_out;
  TrackedFacts facts;
  std::vector<SeenFolder> seen;
};

std::optional<Compared> compare_working_files(const std::filesystem::path& index,
                                              const timespec& index_time, int root,
                                              const std::filesystem::path& workdir,
                                              unsigned threads, bool gitlink_states) {
  auto snapshot = build_snapshot(index);
  if (!snapshot) return std::nullopt;
  Compared compared;
  // Each tracked repository's state is read before its folder is looked at, and so before
  // libgit2 scans it.
  for (const std::string& gitlink : snapshot->gitlinks) {
    if (gitlink_states) compared.facts.gitlink_states[gitlink] = gitlink_state(workdir, gitlink);
    // A path that is a tracked folder as well is left to libgit2.
    const bool folder_too = std::any_of(snapshot->folders.begin(), snapshot->folders.end(),
                                        [&](const Folder& folder) { return snapshot->path(folder) == gitlink; });
    if (!folder_too && never_checked_out(root, gitlink)) {
      compared.never_checked_out.push_back(gitlink);
    } else {
      compared.paths.push_back(gitlink);
    }
  }
  FolderCheck check(*snapshot, root, workdir, index_time);
  std::vector<FolderCheck::Found> found(threads);
  {
    std::vector<std::jthread> helpers;
    try {
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&, i] { check.run(found[i]); });
    } catch (const std::system_error&) {
      // Fewer helpers: the ones started and this thread share the rest.
    }
    check.run(found[0]);
  }
  if (check.undecidable()) return std::nullopt;
  compared.facts.gitlinks = std::move(snapshot->gitlinks);
  for (auto& part : found) {
    for (auto& path : part.paths) compared.paths.push_back(std::move(path));
    for (auto& path : part.linked) compared.facts.linked.push_back(std::move(path));
    for (auto inode : part.linked_inodes) compared.facts.linked_inodes.push_back(inode);
    for (auto& folder : part.seen) compared.seen.push_back(std::move(folder));
  }
  sort_linked(compared.facts);
  return compared;
}

}  // namespace

std::optional<StatusCandidates> status_candidates(git_repository* repo, unsigned threads,
                                                  bool gitlink_states) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return std::nullopt;
  // Stamped before anything is read: a later rewrite shows as a changed stamp.
  const auto index_path = index_file(repo);
  const FileStamp stamp = file_stamp(index_path);
  if (!stamp.exists) return std::nullopt;
  util::FileDescriptor root(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::nullopt;
  const timespec index_time{static_cast<time_t>(stamp.mtime_ns / 1'000'000'000),
                            static_cast<long>(stamp.mtime_ns % 1'000'000'000)};

  // The working files are compared with the index file on other threads while this one
  // tells what is staged.
  std::optional<Compared> found;
  std::optional<std::vector<std::string>> staged;
  const bool ignores_case = index_ignores_case(repo);
  {
    auto compare = [&] {
      found = compare_working_files(index_path, index_time, root.get(), workdir,
                                    std::max(threads, 1u), gitlink_states);
    };
    std::jthread comparing;
    try {
      comparing = std::jthread(compare);
    } catch (const std::system_error&) {
      compare();
    }
    if (!ignores_case) staged = staged_paths(repo);
  }
  if (!found || !staged || ignores_case) return std::nullopt;

  StatusCandidates candidates;
  candidates.staged = !staged->empty();
  candidates.paths = std::move(*staged);
  candidates.index = stamp;
  for (auto& path : found->paths) candidates.paths.push_back(std::move(path));
  if (!found->never_checked_out.empty()) {
    const auto lookup = SubmoduleLookup::read(workdir);
    for (auto& gitlink : found->never_checked_out) {
      if (!lookup || !lookup->lands_at(gitlink)) candidates.paths.push_back(std::move(gitlink));
    }
  }
  candidates.facts = std::move(found->facts);
  candidates.seen = std::move(found->seen);
  std::sort(candidates.paths.begin(), candidates.paths.end());
  candidates.paths.erase(std::unique(candidates.paths.begin(), candidates.paths.end()),
                         candidates.paths.end());
  return candidates;
}

bool index_ignores_case(git_repository* repo) {
  lg2::Config config;
  if (git_repository_config_snapshot(lg2::out(config), repo) < 0) {
    git_error_clear();
    return true;
  }
  int value = 0;
  if (const int code = git_config_get_bool(&value, config.get(), "core.ignorecase"); code < 0) {
    git_error_clear();
    return code != GIT_ENOTFOUND;
  }
  return value != 0;
}

std::optional<TrackedFacts> tracked_facts(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  lg2::Index index;
  const bool opened = workdir != nullptr && git_repository_index(lg2::out(index), repo) == 0;
  if (!opened || git_index_read(index.get(), 0) != 0) {  // the handle is filled by now
    git_error_clear();
    return std::nullopt;
  }
  util::FileDescriptor root(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::nullopt;
  TrackedFacts facts;
  const size_t count = git_index_entrycount(index.get());
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry == nullptr || entry->path == nullptr) continue;
    if (entry->mode == GIT_FILEMODE_COMMIT) {
      facts.gitlinks.emplace_back(entry->path);
      continue;
    }
    struct stat info {};
    if (::fstatat(root.get(), entry->path, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_nlink > 1) {
      facts.linked.emplace_back(entry->path);
      facts.linked_inodes.push_back(info.st_ino);
    }
  }
  sort_linked(facts);
  return facts;
}

}  // namespace vantrel::git
