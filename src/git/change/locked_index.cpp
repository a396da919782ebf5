#include "git/change/locked_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <filesystem>
#include <string>
#include <utility>

#include <git2/sys/repository.h>

#include "git/lg2/handles.hpp"
#include "util/git_error_text.hpp"
#include "util/io_error_text.hpp"
#include "util/lock_file_text.hpp"

namespace vantrel::git {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGetFailed = "Failed to get index: ";
constexpr std::string_view kWriteFailed = "Failed to write index: ";

// index.lock, created the way Git creates it (exclusively), and removed when we leave.
class IndexLockFile {
 public:
  static Result<IndexLockFile> take(const fs::path& index_path) {
    fs::path lock_path = index_path;
    lock_path += ".lock";
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) return fail(std::string(kGetFailed) + existing_lock_file_text(lock_path.string()));
      return fail(std::string(kGetFailed) + io_error_text(errno));
    }
    return IndexLockFile(std::move(lock_path), fd);
  }
  IndexLockFile(IndexLockFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
  }
  IndexLockFile& operator=(IndexLockFile&&) = delete;
  ~IndexLockFile() {
    if (fd_ >= 0) ::close(fd_);
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  int fd() const { return fd_; }

  // What was written into the lock file becomes `target`, as git commits a lock file; the lock
  // is let go with it.
  Status commit_to(const fs::path& target) {
    if (::close(std::exchange(fd_, -1)) != 0) {
      return fail(std::string(kWriteFailed) + io_error_text(errno));
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return fail(std::string(kWriteFailed) + io_error_text(errno));
    }
    path_.clear();
    return {};
  }

 private:
  IndexLockFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_;
};

// The index is changed and written under a name of our own beside the file, a second name
// for the same file, and that name is renamed over the index while index.lock is still ours:
// libgit2 writes an index through "{name}.lock", which cannot be index.lock while we hold it.
fs::path work_path_of(const fs::path& index_path) {
  fs::path work = index_path;
  work += ".vantrel-new";
  return work;
}

// The work name given to the present index without copying it (a copy only where the file
// system has no second names). No index yet: no work file.
Status name_present_index(const fs::path& index_path, const fs::path& work) {
  std::error_code error;
  fs::remove(work, error);
  fs::path work_lock = work;
  work_lock += ".lock";
  fs::remove(work_lock, error);  // left by a stopped run: index.lock is ours, so no one uses it
  if (::link(index_path.c_str(), work.c_str()) == 0 || errno == ENOENT) return {};
  if (!fs::copy_file(index_path, work, error)) {
    return fail(std::string(kGetFailed) + io_error_text(error));
  }
  return {};
}

fs::path index_file_path(git_repository* repo) {
  return fs::path(git_repository_path(repo)) / "index";
}

// The checksum at the end of the index file (its last 20 bytes), or nothing when the file
// is missing or too short to hold one.
std::optional<git_oid> checksum_on_disk(const fs::path& index_path) {
  const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<git_oid> sum;
  struct stat info {};
  git_oid read_sum{};
  if (::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(12 + GIT_OID_RAWSZ) &&
      ::pread(fd, read_sum.id, GIT_OID_RAWSZ, info.st_size - GIT_OID_RAWSZ) == GIT_OID_RAWSZ) {
    sum = read_sum;
  }
  ::close(fd);
  return sum;
}

// `kept` brought up to the file under `work` (the present index): read only when it holds
// something else, opened anew when nothing is kept yet or there is no index file (libgit2
// would keep the entries of an index that is gone).
Status refresh(lg2::Index& kept, const fs::path& work) {
  std::error_code missing;
  if (kept && git_index_path(kept.get()) != nullptr && work == git_index_path(kept.get()) &&
      fs::exists(work, missing)) {
    if (int code = git_index_read(kept.get(), 0); code < 0) {
      kept.reset();
      return fail(std::string(kGetFailed) + git_error_text(code));
    }
    return {};
  }
  kept.reset();
  if (int code = git_index_open(lg2::out(kept), work.c_str()); code < 0) {
    kept.reset();
    return fail(std::string(kGetFailed) + git_error_text(code));
  }
  return {};
}

}  // namespace

git_index* KeptIndex::current(git_repository* repo) {
  if (!index_) return nullptr;
  auto on_disk = checksum_on_disk(index_file_path(repo));
  if (!on_disk || git_oid_cmp(&*on_disk, git_index_checksum(index_.get())) != 0) return nullptr;
  return index_.get();
}

Status change_index_under_lock(git_repository* repo,
                               const std::function<Status(git_index*)>& change) {
  KeptIndex once;
  return change_index_under_lock(repo, once, change);
}

Status change_index_under_lock(git_repository* repo, KeptIndex& kept,
                               const std::function<Status(git_index*)>& change) {
  return change_index_under_lock(repo, kept, change, nullptr);
}

Status change_index_under_lock(git_repository* repo, KeptIndex& kept,
                               const std::function<Status(git_index*)>& change,
                               const InPlaceChange& in_place) {
  const fs::path index_path = index_file_path(repo);
  auto lock = IndexLockFile::take(index_path);
  if (!lock) return fail(lock.error());
  const bool kept_is_current = kept.current(repo) != nullptr;
  // Only an index kept and since written by someone else: the first change fills the kept
  // index, so that the changes after it (ours, one after another) need not read the file.
  if (in_place && kept.in_place_allowed_ && kept.index_ && !kept_is_current) {
    if (auto written = in_place(index_path, lock->fd())) {
      if (!*written) return *written;
      if (auto committed = lock->commit_to(index_path); !committed) return committed;
      kept.route_ = KeptIndex::Route::in_place;
      return {};
    }
  }
  const fs::path work = work_path_of(index_path);
  if (auto named = name_present_index(index_path, work); !named) return named;
  struct RemoveWork {
    const fs::path& path;
    ~RemoveWork() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_work{work};

  // Whatever goes wrong from here leaves the kept index half changed: it is dropped then.
  if (auto fresh = refresh(kept.index_, work); !fresh) return fresh;
  git_index* index = kept.index_.get();
  Status outcome = [&]() -> Status {
    lg2::HandleIndexSwap swap(repo, index);
    if (int code = git_index_set_caps(index, GIT_INDEX_CAPABILITY_FROM_OWNER); code < 0) {
      return fail(std::string(kGetFailed) + git_error_text(code));
    }
    if (auto changed = change(index); !changed) return changed;
    if (int code = git_index_write(index); code < 0) {
      return fail(std::string(kWriteFailed) + git_error_text(code));
    }
    std::error_code error;
    fs::rename(work, index_path, error);
    if (error) return fail(std::string(kWriteFailed) + io_error_text(error));
    return {};
  }();
  if (!outcome) {
    kept.index_.reset();
  } else {
    kept.route_ = kept_is_current ? KeptIndex::Route::kept : KeptIndex::Route::read;
  }
  return outcome;
}

}  // namespace vantrel::git
