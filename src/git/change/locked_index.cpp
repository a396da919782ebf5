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

#include "git/change/index_work_files.hpp"
#include "git/change/write_note.hpp"
#include "git/lg2/handles.hpp"
#include "util/file_descriptor.hpp"
#include "util/git_error_text.hpp"
#include "util/io_error_text.hpp"
#include "util/lock_file_text.hpp"

namespace vantrel::git {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGetFailed = "Failed to get index: ";
constexpr std::string_view kWriteFailed = "Failed to write index: ";

fs::path lock_path_of(const fs::path& index_path) {
  fs::path lock_path = index_path;
  lock_path += ".lock";
  return lock_path;
}

Status refuse_existing_lock(const fs::path& lock_path) {
  return fail(std::string(kGetFailed) + existing_lock_file_text(lock_path.string()));
}

// index.lock, created the way Git creates it (exclusively), and removed when we leave.
class IndexLockFile {
 public:
  static Result<IndexLockFile> take(const fs::path& index_path) {
    fs::path lock_path = lock_path_of(index_path);
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) return fail(refuse_existing_lock(lock_path).error());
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

  // The finished file `built` becomes the lock file and the lock file becomes `target`, as git
  // commits a lock file: the lock is let go in the same step that puts the new index in place.
  Status commit_from(const fs::path& built, const fs::path& target) {
    ::close(std::exchange(fd_, -1));
    if (::rename(built.c_str(), path_.c_str()) != 0 || ::rename(path_.c_str(), target.c_str()) != 0) {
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

// The files of one change beside the index, gone when the change is over, whatever its
// outcome: `input`, a second name for the index as the change found it, under which the
// parsed index is also written; `output`, where a change on the file's bytes writes.
struct WorkFiles {
  explicit WorkFiles(const fs::path& work) : input(work), output(work) { output += ".new"; }
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  ~WorkFiles() {
    std::error_code ignored;
    fs::remove(input, ignored);
    fs::remove(output, ignored);
  }
  fs::path input;
  fs::path output;
};

// The index file's identity: whether it exists, and the checksum at its end (its last 20
// bytes, or nothing when it is too short to hold one). Git never writes an index in place, so
// equal identities mean the same file as far as any change is concerned.
struct IndexIdentity {
  bool present = false;
  std::optional<git_oid> checksum;
  bool operator==(const IndexIdentity& other) const {
    if (present != other.present || checksum.has_value() != other.checksum.has_value()) return false;
    return !checksum || git_oid_cmp(&*checksum, &*other.checksum) == 0;
  }
};

IndexIdentity identity_of(const fs::path& index_path) {
  const int fd = ::open(index_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno != ENOENT, std::nullopt};
  IndexIdentity identity{true, std::nullopt};
  struct stat info {};
  git_oid read_sum{};
  if (::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(12 + GIT_OID_RAWSZ) &&
      ::pread(fd, read_sum.id, GIT_OID_RAWSZ, info.st_size - GIT_OID_RAWSZ) == GIT_OID_RAWSZ) {
    identity.checksum = read_sum;
  }
  ::close(fd);
  return identity;
}

// The work name given to the present index without copying it (a copy only where the file
// system has no second names). No index yet: no work file.
Status name_present_index(const fs::path& index_path, const fs::path& work) {
  std::error_code error;
  fs::remove(work, error);
  fs::path work_lock = work;
  work_lock += ".lock";
  fs::remove(work_lock, error);  // left by a change of this process that failed half way
  if (::link(index_path.c_str(), work.c_str()) == 0 || errno == ENOENT) return {};
  if (!fs::copy_file(index_path, work, error)) {
    if (error == std::errc::no_such_file_or_directory) return {};
    return fail(std::string(kGetFailed) + io_error_text(error));
  }
  return {};
}

fs::path index_file_path(git_repository* repo) {
  return fs::path(git_repository_path(repo)) / "index";
}

// `kept` brought up to the file under `work` (the present index), known to hold something
// else; opened anew when nothing is kept yet or there is no index file (libgit2 would keep
// the entries of an index that is gone).
Status refresh(lg2::Index& kept, const fs::path& work) {
  std::error_code missing;
  if (kept && git_index_path(kept.get()) != nullptr && work == git_index_path(kept.get()) &&
      fs::exists(work, missing)) {
    if (int code = git_index_read(kept.get(), 1); code < 0) {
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

// What a change built: the new index under `file`, from the index `from` identifies.
struct BuiltIndex {
  IndexIdentity from;
  const fs::path* file = nullptr;
  KeptIndex::Route route = KeptIndex::Route::read;
};

using Change = std::function<Status(git_index*)>;

// The change made on the file's bytes into `files.output`: true when written, false when
// declined.
Result<bool> on_the_bytes(const WorkFiles& files, const InPlaceChange& in_place) {
  std::error_code ignored;
  fs::remove(files.output, ignored);
  util::FileDescriptor out(::open(files.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.get() < 0) return fail(std::string(kWriteFailed) + io_error_text(errno));
  auto written = in_place(files.input, out.get());
  if (!written) return false;
  if (!*written) return fail(written->error());
  if (out.close() != 0) return fail(std::string(kWriteFailed) + io_error_text(errno));
  return true;
}

// `change` made on `kept` (read from `work` first unless it is current there) and the result
// written under `work`.
Status parse_and_change(git_repository* repo, lg2::Index& kept, const fs::path& work,
                        bool kept_is_current, const Change& change) {
  if (!kept_is_current) {
    if (auto fresh = refresh(kept, work); !fresh) return fresh;
  }
  git_index* index = kept.get();
  lg2::HandleIndexSwap swap(repo, index);
  if (int code = git_index_set_caps(index, GIT_INDEX_CAPABILITY_FROM_OWNER); code < 0) {
    return fail(std::string(kGetFailed) + git_error_text(code));
  }
  if (auto changed = change(index); !changed) return changed;
  if (int code = git_index_write(index); code < 0) {
    return fail(std::string(kWriteFailed) + git_error_text(code));
  }
  return {};
}

// The new index built from the present one, without index.lock: on the file's bytes where
// `in_place` is given and takes it (only for a kept index that someone else's write put out of
// date: the first change fills the kept index, so that the changes after it, ours one after
// another, need not read the file), else on `kept`. The kept index is dropped when the change
// fails half way.
Result<BuiltIndex> build(git_repository* repo, lg2::Index& kept, const fs::path& index_path,
                         const WorkFiles& files, const Change& change, const InPlaceChange& in_place) {
  if (auto named = name_present_index(index_path, files.input); !named) return fail(named.error());
  BuiltIndex built{identity_of(files.input), &files.input, KeptIndex::Route::read};
  const bool kept_is_current = kept && built.from.checksum &&
                               git_oid_cmp(&*built.from.checksum, git_index_checksum(kept.get())) == 0;
  if (in_place && kept && !kept_is_current && built.from.present) {
    auto written = on_the_bytes(files, in_place);
    if (!written) return fail(written.error());
    if (*written) {
      built.file = &files.output;
      built.route = KeptIndex::Route::in_place;
      return built;
    }
  }
  if (Status parsed = parse_and_change(repo, kept, files.input, kept_is_current, change); !parsed) {
    kept.reset();
    return fail(parsed.error());
  }
  built.route = kept_is_current ? KeptIndex::Route::kept : KeptIndex::Route::read;
  return built;
}

// Where a change builds its new index: the name the kept index was opened under, or a new one.
fs::path work_path_for(const lg2::Index& kept, const fs::path& index_path) {
  if (kept && git_index_path(kept.get()) != nullptr) return git_index_path(kept.get());
  return new_index_work_path(index_path);
}

// Builds, then takes index.lock and puts what was built in place; built again under the lock
// where the index changed meanwhile. The route it took, or the error.
Result<KeptIndex::Route> build_then_write(git_repository* repo, lg2::Index& kept,
                                          const Change& change, const InPlaceChange& in_place) {
  const fs::path index_path = index_file_path(repo);
  const fs::path lock_path = lock_path_of(index_path);
  // A lock already there is named before any work is done; it is taken only for the write.
  std::error_code unknown;
  if (fs::symlink_status(lock_path, unknown).type() != fs::file_type::not_found && !unknown) {
    return fail(refuse_existing_lock(lock_path).error());
  }
  WorkFiles files(work_path_for(kept, index_path));
  auto built = build(repo, kept, index_path, files, change, in_place);
  if (!built) return fail(built.error());
  const WriteNote note(repo, {"index"});
  auto lock = IndexLockFile::take(index_path);
  if (!lock) {
    kept.reset();
    return fail(lock.error());
  }
  if (identity_of(index_path) != built->from) {
    // Written by someone else while the change was built: built again from what is there
    // now, which no one else can change while the lock is ours.
    kept.reset();
    built = build(repo, kept, index_path, files, change, in_place);
    if (!built) return fail(built.error());
  }
  remove_stale_index_work_files(index_path);
  if (auto committed = lock->commit_from(*built->file, index_path); !committed) {
    kept.reset();
    return fail(committed.error());
  }
  return built->route;
}

}  // namespace

git_index* KeptIndex::current(git_repository* repo) {
  if (!index_) return nullptr;
  auto on_disk = identity_of(index_file_path(repo)).checksum;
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
  auto route = build_then_write(repo, kept.index_, change,
                                kept.in_place_allowed_ ? in_place : InPlaceChange());
  if (!route) return fail(route.error());
  kept.route_ = *route;
  return {};
}

}  // namespace vantrel::git
