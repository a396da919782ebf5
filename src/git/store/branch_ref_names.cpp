#include "git/store/branch_ref_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "git/lg2/handles.hpp"
#include "util/file_descriptor.hpp"
#include "util/log.hpp"
#include "util/mapped_file.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kRemotes = "refs/remotes/";
// A branch file longer than this is not of the plain form (an id and a line feed, or a
// short symbolic target): libgit2 is asked instead.
constexpr std::size_t kLongestBranchFile = 4096;
constexpr std::size_t kLargestPackedFile = std::size_t{1} << 30;

bool is_branch_name(std::string_view name) {
  return name.starts_with(kHeads) || name.starts_with(kRemotes);
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An object id and a line feed, or "ref: ", a target without blanks and a line feed: the
// forms git and libgit2 write, which libgit2 reads as a reference.
bool plain_branch_file(std::string_view text) {
  if (text.size() == GIT_OID_HEXSZ + 1 && text.back() == '\n') {
    return is_lower_hex(text.substr(0, GIT_OID_HEXSZ));
  }
  if (!text.starts_with("ref: ") || text.size() < 7 || text.back() != '\n') return false;
  const std::string_view target = text.substr(5, text.size() - 6);
  return std::none_of(target.begin(), target.end(),
                      [](char c) { return is_space(c) || c == '\0'; });
}

// The text of a branch file, opened beside its folder without following a link, read into
// `buffer`; none when it is not a small regular file. (A buffer of the caller's: the readers
// run side by side, and an allocation per file would have them queue for the heap.)
std::optional<std::string_view> read_branch_file(int folder, const char* name,
                                                 std::array<char, kLongestBranchFile + 1>& buffer) {
  util::FileDescriptor file(
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kLongestBranchFile) return std::nullopt;
  return std::string_view(buffer.data(), filled);
}

// A folder whose branch files are read once the walk is over, beside the others' on a few
// threads. Its listing (and so its descriptor) stays open until then.
struct PendingFolder {
  DIR* listing = nullptr;
  std::string prefix;              // the folder's full name and a slash
  std::vector<std::string> files;  // names of its branch files
};

struct LooseWalk {
  LooseWalk() = default;
  LooseWalk(const LooseWalk&) = delete;
  LooseWalk& operator=(const LooseWalk&) = delete;
  ~LooseWalk() {
    for (PendingFolder& folder : pending) ::closedir(folder.listing);
  }

  std::vector<std::string> branches;  // full names of the branch files, each read as one
  std::vector<PendingFolder> pending;
  std::size_t pending_files = 0;
  bool sure = true;
};

// At most this many folders wait with their descriptors open; the files of any further
// folder are read during the walk.
constexpr std::size_t kMostPendingFolders = 256;
// Fewer branch files than this are read on the walking thread alone.
constexpr std::size_t kReadAloneBelow = 4096;
constexpr unsigned kMostReaders = 4;
constexpr std::size_t kFilesPerTake = 256;

// Whether the link `name` in the open folder leads to nothing (or round in a loop). Leaves
// errno as it found it: the listing's end is told by it.
bool leads_nowhere(int folder, const char* name) {
  const int listing_errno = errno;
  struct stat info;
  const bool nowhere = ::fstatat(folder, name, &info, 0) != 0 && (errno == ENOENT || errno == ELOOP);
  errno = listing_errno;
  return nowhere;
}

// Whether the branch file `name` in the open folder reads as a reference.
bool branch_file_reads(int folder, const char* name) {
  std::array<char, kLongestBranchFile + 1> buffer;
  auto text = read_branch_file(folder, name, buffer);
  return text && plain_branch_file(*text);
}

// Every entry below `folder` (opened), named `prefix` + its path: folders entered, branch
// files checked, other files passed over (they name no branch); anything else ends the walk.
void walk_loose(int folder, const std::string& prefix, LooseWalk& walk) {
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    walk.sure = false;
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        walk.sure = false;
        break;
      }
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    if (type == DT_LNK && leads_nowhere(::dirfd(listing), entry->d_name)) {
      // A broken entry names no reference: passed over, as git passes it over.
      const std::string full = prefix + std::string(name);
      if (is_branch_name(full) && !full.ends_with(".lock")) {
        log::repo().warn("list branches: passed over the broken reference '{}'", full);
      }
      continue;
    }
    if (type != DT_DIR && type != DT_REG) {
      walk.sure = false;
      break;
    }
    entries.emplace_back(std::string(name), type == DT_DIR);
  }
  if (errno != 0) walk.sure = false;
  std::vector<std::string> files;
  for (auto& [name, is_folder] : entries) {
    if (!walk.sure) break;
    const std::string full = prefix + name;
    if (is_folder) {
      const int inner =
          ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) {
        walk.sure = false;
        break;
      }
      walk_loose(inner, full + "/", walk);
      continue;
    }
    if (full.ends_with(".lock") || !is_branch_name(full)) continue;
    files.push_back(std::move(name));
  }
  if (walk.sure && !files.empty() && walk.pending.size() < kMostPendingFolders) {
    walk.pending_files += files.size();
    walk.pending.push_back({listing, prefix, std::move(files)});
    return;
  }
  for (const std::string& name : files) {
    if (!walk.sure) break;
    if (!branch_file_reads(::dirfd(listing), name.c_str())) walk.sure = false;
    if (walk.sure) walk.branches.push_back(prefix + name);
  }
  ::closedir(listing);
}

// Reads the branch files of the waiting folders, on up to kMostReaders threads when there are
// many (opening and reading 100,000 small files is nearly all of a large list's time).
void read_pending(LooseWalk& walk) {
  if (!walk.sure || walk.pending_files == 0) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> jobs;  // folder, file
  jobs.reserve(walk.pending_files);
  for (std::size_t f = 0; f < walk.pending.size(); ++f) {
    for (std::size_t i = 0; i < walk.pending[f].files.size(); ++i) {
      jobs.emplace_back(static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(i));
    }
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto read_some = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t start = next.fetch_add(kFilesPerTake, std::memory_order_relaxed);
      if (start >= jobs.size()) return;
      const std::size_t end = std::min(jobs.size(), start + kFilesPerTake);
      for (std::size_t j = start; j < end; ++j) {
        const PendingFolder& folder = walk.pending[jobs[j].first];
        if (!branch_file_reads(::dirfd(folder.listing), folder.files[jobs[j].second].c_str())) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned readers =
      jobs.size() < kReadAloneBelow ? 1u : std::min(kMostReaders, hardware);
  {
    std::vector<std::jthread> helpers;
    try {
      for (unsigned i = 1; i < readers; ++i) helpers.emplace_back(read_some);
    } catch (const std::system_error&) {
      // Fewer helpers: the calling thread reads what they would have.
    }
    read_some();
  }
  if (failed.load()) {
    walk.sure = false;
    return;
  }
  walk.branches.reserve(walk.branches.size() + walk.pending_files);
  for (const PendingFolder& folder : walk.pending) {
    for (const std::string& name : folder.files) walk.branches.push_back(folder.prefix + name);
  }
}

// The branch names of packed-refs in name order; an empty list without the file, none when
// it is out of the plain form.
std::optional<std::vector<std::string>> packed_branch_names(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kLargestPackedFile) {
    return std::nullopt;
  }
  if (info.st_size == 0) return std::vector<std::string>{};
  auto mapped = util::MappedFile::open(path);
  if (!mapped) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(mapped->data()), mapped->size());
  if (text.find('\0') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
      text.back() != '\n') {
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < text.size() && text[at] == '#') at = text.find('\n', at) + 1;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < GIT_OID_HEXSZ + 2 || line[GIT_OID_HEXSZ] != ' ' ||
        !is_lower_hex(line.substr(0, GIT_OID_HEXSZ))) {
      return std::nullopt;
    }
    const std::string_view name = line.substr(GIT_OID_HEXSZ + 1);
    if (is_branch_name(name)) names.emplace_back(name);
    if (at < text.size() && text[at] == '^') {
      const std::size_t peel_end = text.find('\n', at);
      const std::string_view peeled = text.substr(at + 1, peel_end - at - 1);
      if (peeled.size() != GIT_OID_HEXSZ || !is_lower_hex(peeled)) return std::nullopt;
      at = peel_end + 1;
    }
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return std::nullopt;
  return names;
}

bool config_flag(git_config* config, const char* name) {
  int value = 0;
  if (git_config_get_bool(&value, config, name) != 0) {
    git_error_clear();
    return false;
  }
  return value != 0;
}

// Whether libgit2 compares reference file names byte for byte here, as this reader does.
std::optional<bool> names_compared_as_bytes(git_repository* repo) {
  lg2::Config config;
  if (git_repository_config_snapshot(lg2::out(config), repo) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return !config_flag(config.get(), "core.ignorecase") &&
         !config_flag(config.get(), "core.precomposeunicode");
}

}  // namespace

std::optional<BranchRefNames> read_branch_ref_names(git_repository* repo) {
  const auto as_bytes = names_compared_as_bytes(repo);
  if (!as_bytes || !*as_bytes) return std::nullopt;
  const fs::path common = git_repository_commondir(repo);

  const int refs = ::open((common / "refs").c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (refs < 0) return std::nullopt;
  LooseWalk walk;
  walk_loose(refs, "refs/", walk);
  read_pending(walk);
  if (!walk.sure) return std::nullopt;
  auto packed = packed_branch_names(common / "packed-refs");
  if (!packed) return std::nullopt;

  std::sort(walk.branches.begin(), walk.branches.end());
  BranchRefNames names;
  auto add = [&names](const std::string& full) {
    if (full.starts_with(kHeads)) {
      names.local.push_back(full.substr(kHeads.size()));
    } else {
      names.remote.push_back(full.substr(kRemotes.size()));
    }
  };
  for (const std::string& full : walk.branches) add(full);
  // Both lists are sorted: the packed names no loose file stands for, by one merge.
  auto loose = walk.branches.cbegin();
  for (const std::string& full : *packed) {
    while (loose != walk.branches.cend() && *loose < full) ++loose;
    if (loose == walk.branches.cend() || *loose != full) add(full);
  }
  return names;
}

}  // namespace vantrel::git
