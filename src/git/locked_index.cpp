#include "git/locked_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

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
    ::close(fd);
    return IndexLockFile(std::move(lock_path));
  }
  IndexLockFile(IndexLockFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  IndexLockFile& operator=(IndexLockFile&&) = delete;
  ~IndexLockFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

 private:
  explicit IndexLockFile(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The new index is written beside the old one under a name of our own, then renamed over it
// while index.lock is still ours. libgit2 writes it through "{name}.lock" of its own.
fs::path work_path_of(const fs::path& index_path) {
  fs::path work = index_path;
  work += ".vantrel-new";
  return work;
}

// A copy of the present index under the work name, made without rewriting the index itself
// (a second name for the same file when the file system allows it). No index yet: no copy.
Status copy_present_index(const fs::path& index_path, const fs::path& work) {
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

// While the change runs, the handle uses the fresh index; afterwards it reads the file anew.
class HandleIndexSwap {
 public:
  HandleIndexSwap(git_repository* repo, git_index* index) : repo_(repo) {
    git_repository_set_index(repo_, index);
  }
  ~HandleIndexSwap() { git_repository_set_index(repo_, nullptr); }
  HandleIndexSwap(const HandleIndexSwap&) = delete;
  HandleIndexSwap& operator=(const HandleIndexSwap&) = delete;

 private:
  git_repository* repo_;
};

Result<fs::path> index_file_path(git_repository* repo) {
  lg2::Index current;
  if (int code = git_repository_index(lg2::out(current), repo); code < 0) {
    return fail(std::string(kGetFailed) + git_error_text(code));
  }
  const char* path = git_index_path(current.get());
  if (path == nullptr) return fail(std::string(kGetFailed) + "the index has no file");
  return fs::path(path);
}

}  // namespace

Status change_index_under_lock(git_repository* repo,
                               const std::function<Status(git_index*)>& change) {
  auto index_path = index_file_path(repo);
  if (!index_path) return fail(index_path.error());
  auto lock = IndexLockFile::take(*index_path);
  if (!lock) return fail(lock.error());
  const fs::path work = work_path_of(*index_path);
  if (auto copied = copy_present_index(*index_path, work); !copied) return copied;
  struct RemoveWork {
    const fs::path& path;
    ~RemoveWork() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_work{work};

  lg2::Index fresh;
  if (int code = git_index_open(lg2::out(fresh), work.c_str()); code < 0) {
    return fail(std::string(kGetFailed) + git_error_text(code));
  }
  {
    HandleIndexSwap swap(repo, fresh.get());
    if (int code = git_index_set_caps(fresh.get(), GIT_INDEX_CAPABILITY_FROM_OWNER); code < 0) {
      return fail(std::string(kGetFailed) + git_error_text(code));
    }
    if (auto changed = change(fresh.get()); !changed) return changed;
    if (int code = git_index_write(fresh.get()); code < 0) {
      return fail(std::string(kWriteFailed) + git_error_text(code));
    }
  }
  std::error_code error;
  fs::rename(work, *index_path, error);
  if (error) return fail(std::string(kWriteFailed) + io_error_text(error));
  return {};
}

}  // namespace vantrel::git
