/*
 * Splits adding many files into a parallel part and a serial one. hash_working_files picks the
 * paths worth hashing, gives each thread its own repository handle, and lets the threads draw
 * positions from a shared counter, each answer going to the slot of its path. add_hashed_file
 * later turns one answer into an index entry without reading the file again, or returns false and
 * leaves the index as it was.
 */
#include "git/change/working_file_hashes.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "git/change/clean_check.hpp"
#include "git/change/index_bytes.hpp"
#include "git/lg2/handles.hpp"

namespace vantrel::git {

namespace {

constexpr unsigned kMaxThreads = 4;
// Whole multiples count: 300 paths give 300 / 128 = 2 threads, and from 512 paths on kMaxThreads
// or the hardware sets the limit.
constexpr std::size_t kPathsPerThread = 128;

bool names_attributes_file(const std::string& path) {
  // Only the last component counts: "src/.gitattributes" matches, "src/a.gitattributes" does not.
  const std::size_t slash = path.rfind('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                      ".gitattributes") == 0;
}

// The change time catches a rewrite that puts size and modification time back. The access time is
// left out, since reading the file to hash it can move it.
bool same_stat(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_mode == b.st_mode &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's stat data and its blob stored through `repo`, as libgit2 adds it; nothing when
// it is not a regular file, cannot be stored, or changed meanwhile.
std::optional<WorkingFileHash> hash_one(git_repository* repo, const std::filesystem::path& workdir,
                                        const std::string& path) {
  WorkingFileHash hash;
  const std::filesystem::path full = workdir / path;
  if (::lstat(full.c_str(), &hash.info) != 0 || !S_ISREG(hash.info.st_mode)) return std::nullopt;
  // The read sits between two lstat calls, so a write during it shows up as a difference. The blob
  // stays in the object database even when the answer is then dropped.
  if (git_blob_create_from_workdir(&hash.id, repo, path.c_str()) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  struct stat after {};
  if (::lstat(full.c_str(), &after) != 0 || !same_stat(hash.info, after)) return std::nullopt;
  return hash;
}

// The paths worth hashing ahead: each one's first appearance, none when the list names an
// attributes file or is too short to spread.
std::vector<bool> paths_to_hash(const std::vector<std::string>& paths) {
  std::vector<bool> wanted(paths.size(), false);
  if (paths.size() < kMinPathsToSpread) return wanted;
  // The views borrow the strings in `paths`, which stay untouched while the set lives.
  std::unordered_set<std::string_view> seen;
  seen.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // One attributes file anywhere, even last in the list, discards the marks already made.
    if (names_attributes_file(paths[i])) return std::vector<bool>(paths.size(), false);
    // For a, b, a the marks are true, true, false.
    wanted[i] = seen.insert(paths[i]).second;
  }
  return wanted;
}

}  // namespace

std::vector<std::optional<WorkingFileHash>> hash_working_files(
    git_repository* repo, const std::vector<std::string>& paths) {
  std::vector<std::optional<WorkingFileHash>> hashes(paths.size());
  const std::vector<bool> wanted = paths_to_hash(paths);
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr || std::none_of(wanted.begin(), wanted.end(), [](bool w) { return w; })) {
    return hashes;
  }
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(
      {kMaxThreads, hardware, std::max<std::size_t>(1, paths.size() / kPathsPerThread)}));
  std::vector<lg2::Repository> handles;
  for (unsigned i = 0; i < threads; ++i) {
    auto handle = same_repository_handle(repo);
    // Fewer handles only mean fewer threads; the work goes on with those that were opened.
    if (!handle) break;
    handles.push_back(std::move(handle));
  }
  if (handles.empty()) return hashes;
  const std::filesystem::path root(workdir);
  std::atomic<std::size_t> next{0};
  auto work = [&](git_repository* own) {
    // The atomic increment hands each position to exactly one thread, and a slow file holds up
    // only the thread that drew it.
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      // Threads write to distinct elements of a vector that never changes size, so no lock is
      // needed. `wanted` packs its bits together, but it is only read here.
      if (wanted[i]) hashes[i] = hash_one(own, root, paths[i]);
    }
  };
  {
    // Leaving this block joins the threads, so the answers are complete before the return and the
    // handles, declared earlier, outlive their users.
    std::vector<std::jthread> running;
    for (auto& handle : handles) running.emplace_back(work, handle.get());
  }
  return hashes;
}

bool add_hashed_file(git_index* index, const std::string& path, const WorkingFileHash& hash) {
  if ((git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0) return false;
  if (!plain_index_path(path)) return false;
  const git_index_entry* existing = git_index_get_bypath(index, path.c_str(), 0);
  if (existing == nullptr || (existing->mode != GIT_FILEMODE_BLOB &&
                              existing->mode != GIT_FILEMODE_BLOB_EXECUTABLE)) {
    return false;
  }
  const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
  // Anything but "not found" ends here, so a failed lookup is treated like a conflict.
  if (git_index_conflict_get(&ancestor, &ours, &theirs, index, path.c_str()) != GIT_ENOTFOUND) {
    git_error_clear();
    return false;
  }
  git_error_clear();
  const struct stat& info = hash.info;
  // Zeroed flags make this a stage 0 entry, the one for a path without conflict.
  git_index_entry entry{};
  entry.ctime.seconds = static_cast<std::int32_t>(info.st_ctim.tv_sec);
  entry.ctime.nanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec);
  entry.mtime.seconds = static_cast<std::int32_t>(info.st_mtim.tv_sec);
  entry.mtime.nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  entry.dev = static_cast<std::uint32_t>(info.st_rdev);  // as libgit2 records it
  entry.ino = static_cast<std::uint32_t>(info.st_ino);
  // Where the index does not trust the file system's modes, a tracked file keeps its own.
  const bool trust_mode = (git_index_caps(index) & GIT_INDEX_CAPABILITY_NO_FILEMODE) == 0;
  // Only the owner's execute bit decides: 0755 is executable, 0654 is a plain blob.
  const bool executable = (info.st_mode & 0100) != 0;
  entry.mode = !trust_mode  ? existing->mode
               : executable ? static_cast<std::uint32_t>(GIT_FILEMODE_BLOB_EXECUTABLE)
                            : static_cast<std::uint32_t>(GIT_FILEMODE_BLOB);
  entry.uid = info.st_uid;
  entry.gid = info.st_gid;
  // The field keeps the low 32 bits: a file of 4 GiB plus 5 bytes is recorded as 5.
  entry.file_size = static_cast<std::uint32_t>(info.st_size);
  entry.id = hash.id;
  entry.path = path.c_str();
  // libgit2 copies the entry with its path, so the borrowed pointer need only last for this call.
  // Only the index in memory changes; writing it out is left to the caller.
  if (git_index_add(index, &entry) < 0) {
    git_error_clear();
    return false;
  }
  return true;
}

}  // namespace vantrel::git
