#include "git/status/status_candidates.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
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
#include <unordered_map>

#include "git/store/index_file.hpp"
#include "git/lg2/handles.hpp"
#include "git/status/status_sources.hpp"
#include "git/status/submodule_lookup.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

// What the comparison needs of one index entry; the path lies in Snapshot::text.
struct TrackedFile {
  std::uint32_t path = 0;  // offset of the NUL-terminated path in the text
  std::uint32_t name = 0;  // offset of its last component
  std::uint32_t mode = 0, size = 0, inode = 0, uid = 0, gid = 0;
  std::int32_t mtime_s = 0, ctime_s = 0;
  std::uint32_t mtime_ns = 0, ctime_ns = 0;
  bool trusted = true;  // false when flags make git look past the stat data
};

struct Folder {
  std::string_view path;                // "" for the top, else without a trailing slash
  std::vector<std::uint32_t> files;     // into Snapshot::files
  std::vector<std::string_view> names;  // every name the index knows here, files and folders
};

// The index file's entries grouped by folder: the threads never touch libgit2.
struct Snapshot {
  // A vector, not a string: the snapshot is moved out of its builder, and a short string
  // would move its characters with it, away from the views taken into them.
  std::vector<char> text;
  std::vector<TrackedFile> files;
  std::vector<Folder> folders;
  std::vector<std::string> gitlinks;  // tracked repositories: libgit2 asks each for its state
};

constexpr unsigned kLookPastStat = GIT_INDEX_ENTRY_VALID;
constexpr unsigned kLookPastStatExtended =
    GIT_INDEX_ENTRY_INTENT_TO_ADD | GIT_INDEX_ENTRY_SKIP_WORKTREE;

class SnapshotBuilder {
 public:
  // Nothing when an entry needs a full scan (a conflict) or the file cannot be read.
  std::optional<Snapshot> build(const std::filesystem::path& index) {
    snapshot_.files.reserve(index_entry_count(index).value_or(0));
    bool conflicted = false;
    auto read = walk_index_file(index, [&](const IndexFileEntry& entry, std::string_view path) {
      if ((entry.flags & GIT_INDEX_ENTRY_STAGEMASK) != 0) conflicted = true;
      if (conflicted) return;
      const std::size_t slash = path.rfind('/');
      TrackedFile file;
      file.path = static_cast<std::uint32_t>(snapshot_.text.size());
      file.name = file.path + static_cast<std::uint32_t>(slash == std::string_view::npos ? 0 : slash + 1);
      file.mode = entry.mode;
      file.size = entry.size;
      file.inode = entry.inode;
      file.uid = entry.uid;
      file.gid = entry.gid;
      file.mtime_s = static_cast<std::int32_t>(entry.mtime_s);
      file.mtime_ns = entry.mtime_ns;
      file.ctime_s = static_cast<std::int32_t>(entry.ctime_s);
      file.ctime_ns = entry.ctime_ns;
      file.trusted = (entry.flags & kLookPastStat) == 0 &&
                     (entry.flags_extended & kLookPastStatExtended) == 0;
      snapshot_.text.insert(snapshot_.text.end(), path.begin(), path.end());
      snapshot_.text.push_back('\0');
      snapshot_.files.push_back(file);
    });
    if (!read || conflicted) return std::nullopt;
    // The text stands from here on: views into it stay valid.
    folder_index("");
    std::string_view last_folder;
    std::size_t folder = 0;
    for (std::size_t i = 0; i < snapshot_.files.size(); ++i) {
      const TrackedFile& file = snapshot_.files[i];
      const std::string_view path(snapshot_.text.data() + file.path);
      const std::size_t slash = path.rfind('/');
      const std::string_view in = slash == std::string_view::npos ? "" : path.substr(0, slash);
      if (i == 0 || in != last_folder) {
        last_folder = in;
        folder = folder_index(in);
      }
      snapshot_.folders[folder].names.push_back(snapshot_.text.data() + file.name);
      if (file.mode == GIT_FILEMODE_COMMIT) {
        snapshot_.gitlinks.emplace_back(path);
      } else {
        snapshot_.folders[folder].files.push_back(static_cast<std::uint32_t>(i));
      }
    }
    for (auto& each : snapshot_.folders) std::sort(each.names.begin(), each.names.end());
    return std::move(snapshot_);
  }

 private:
  // The folder at `path`, made with its parents when new.
  std::size_t folder_index(std::string_view path) {
    if (auto found = index_.find(path); found != index_.end()) return found->second;
    const std::size_t made = snapshot_.folders.size();
    snapshot_.folders.push_back(Folder{path, {}, {}});
    index_.emplace(path, made);
    if (!path.empty()) {
      const std::size_t slash = path.rfind('/');
      const std::size_t parent =
          folder_index(slash == std::string_view::npos ? "" : path.substr(0, slash));
      snapshot_.folders[parent].names.push_back(
          slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    return made;
  }

  Snapshot snapshot_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

std::uint32_t canonical_mode(mode_t mode) {
  if (S_ISREG(mode)) return (mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  if (S_ISLNK(mode)) return GIT_FILEMODE_LINK;
  return 0;
}

// True when git would take the file as its index entry without reading it: the same stat
// data, written before the index (a file changed in the index's own tick is only told apart
// by its content).
bool unchanged(const struct stat& info, const TrackedFile& file, const timespec& index_time) {
  const auto index_s = static_cast<std::int32_t>(index_time.tv_sec);
  const auto index_ns = static_cast<std::uint32_t>(index_time.tv_nsec);
  const bool older = index_s > file.mtime_s || (index_s == file.mtime_s && index_ns > file.mtime_ns);
  return file.trusted && canonical_mode(info.st_mode) == file.mode && info.st_size >= 0 &&
         static_cast<std::uint64_t>(info.st_size) == file.size &&
         static_cast<std::int32_t>(info.st_mtim.tv_sec) == file.mtime_s &&
         static_cast<std::uint32_t>(info.st_mtim.tv_nsec) == file.mtime_ns &&
         static_cast<std::int32_t>(info.st_ctim.tv_sec) == file.ctime_s &&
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
    util::FileDescriptor fd(open_folder(root_, folder.path));
    SeenFolder& seen = found.seen.emplace_back();
    seen.path = folder.path;
    if (fd.get() < 0) {
      // A tracked folder that is gone: all below it is deleted. Anything else in its place
      // (a link, a file) is left to a full scan.
      if (errno == ENOENT && !folder.path.empty()) {
        found.paths.push_back(std::string(folder.path) + "/");
      } else {
        undecidable_ = true;
      }
      return;
    }
    for (const std::uint32_t index : folder.files) {
      const TrackedFile& file = snapshot_.files[index];
      struct stat info {};
      if (::fstatat(fd.get(), snapshot_.text.data() + file.name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) {
          undecidable_ = true;
          return;
        }
        if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
          found.linked.emplace_back(snapshot_.text.data() + file.path);
          found.linked_inodes.push_back(info.st_ino);
        }
        if (unchanged(info, file, index_time_)) continue;
      }
      found.paths.emplace_back(snapshot_.text.data() + file.path);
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
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == ".gitignore") ignore_file = true;
      if (name == ".git" && !folder.path.empty()) {
        // libgit2 steps into a folder holding a repository only while its index lists
        // something below it: the scan takes the whole folder, against every entry below it.
        seen.nested = true;
        found.push_back(std::string(folder.path) + "/");
      }
      if (name == "." || name == ".." || (folder.path.empty() && name == ".git") ||
          std::binary_search(folder.names.begin(), folder.names.end(), name)) {
        continue;
      }
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        is_folder = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode);
      }
      found.push_back(join(folder.path, name) + (is_folder ? "/" : ""));
      if (is_folder && name != ".git") seen.subfolders.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) undecidable_ = true;
    ::closedir(listing);
    return ignore_file;
  }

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
  auto snapshot = SnapshotBuilder().build(index);
  if (!snapshot) return std::nullopt;
  Compared compared;
  // Each tracked repository's state is read before its folder is looked at, and so before
  // libgit2 scans it.
  for (const std::string& gitlink : snapshot->gitlinks) {
    if (gitlink_states) compared.facts.gitlink_states[gitlink] = gitlink_state(workdir, gitlink);
    // A path that is a tracked folder as well is left to libgit2.
    const bool folder_too = std::any_of(snapshot->folders.begin(), snapshot->folders.end(),
                                        [&](const Folder& folder) { return folder.path == gitlink; });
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
  if (stamp.mtime_ns < 0) return std::nullopt;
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
  // The threads' arenas would otherwise keep what the comparison freed, a little more after
  // every full scan.
  ::malloc_trim(0);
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
