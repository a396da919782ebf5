#include "git/change/write_note.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "util/file_descriptor.hpp"
#include "util/io_error_text.hpp"
#include "util/log.hpp"
#include "util/open_in_any_process.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::git {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotePrefix = "vantrel-writing-";
constexpr std::string_view kEnd = "end\n";
// Lock files looked at under one folder a note names.
constexpr std::size_t kMostLocksUnderFolder = 10'000;
// A note whose text was never finished belongs to a program killed before its write began,
// or to one writing it right now: it is removed once it is this old.
constexpr auto kUnfinishedNoteAge = std::chrono::seconds(60);

bool written_whole(std::string_view text) { return text.ends_with(kEnd); }

// A name a note may carry: relative, without "." or ".." components, without NUL.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) {
    return false;
  }
  for (const auto& part : fs::path(name)) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

// Names of the shared folder (references, their logs, packed-refs) live in the folder the
// repository shares with its worktrees; the others (HEAD, index, FETCH_HEAD...) in its own.
fs::path folder_of(git_repository* repo, std::string_view name) {
  const bool shared = name.starts_with("refs/") || name.starts_with("logs/refs/") ||
                      name == "packed-refs";
  return fs::path(shared ? git_repository_commondir(repo) : git_repository_path(repo));
}

std::timespec modified(const struct stat& info) { return info.st_mtim; }

bool not_before(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// When the file at `path` was made: its birth time where the file system keeps one, else
// the last change of its content (never earlier than its birth).
std::optional<std::timespec> made_at(const fs::path& path, struct stat& info) {
  struct statx extended {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &extended) == 0 &&
      (extended.stx_mask & STATX_BTIME) != 0) {
    return std::timespec{extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec};
  }
  return modified(info);
}

// Whether the lock file at `path` is the killed writer's own: a regular file of this user,
// made after its note was written, that no process has open.
bool left_by_killed_writer(const fs::path& path, const std::timespec& noted) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  const auto made = made_at(path, info);
  if (!made || !not_before(*made, noted)) return false;
  return open_in_any_process(info.st_dev, info.st_ino) == OpenAnywhere::no;
}

// The lock files a name of a note stands for, as they stand now.
std::vector<fs::path> lock_files_named(git_repository* repo, std::string_view name) {
  std::vector<fs::path> found;
  if (!plain_name(name)) return found;
  const fs::path folder = folder_of(repo, name);
  if (!name.ends_with('/')) {
    fs::path lock = folder / name;
    lock += ".lock";
    if (std::error_code error; fs::exists(fs::symlink_status(lock, error))) found.push_back(lock);
    return found;
  }
  std::error_code error;
  fs::recursive_directory_iterator walk(folder / name, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::path& path = walk->path();
    if (path.extension() == ".lock") found.push_back(path);
    if (found.size() >= kMostLocksUnderFolder) break;
  }
  return found;
}

// The names a finished note carries.
std::vector<std::string> names_in(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with("lock ")) names.emplace_back(line.substr(5));
  }
  return names;
}

std::optional<std::string> read_note(int fd, const struct stat& info) {
  if (static_cast<std::size_t>(info.st_size) > bounds::kGitStateFileBytes) return std::nullopt;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  if (got < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return text;
}

bool old_enough_to_drop(const struct stat& info) {
  const auto written = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - written > kUnfinishedNoteAge;
}

// One note: nothing while its writer holds it; else the killed writer's lock files, then the
// note itself, are removed.
void clear_note(git_repository* repo, const fs::path& note, std::vector<fs::path>& removed) {
  util::FileDescriptor fd(::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // gone, or live
  struct stat held {};
  struct stat named {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
      ::lstat(note.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev) {
    return;
  }
  const auto text = read_note(fd.get(), held);
  if (!text) return;
  if (!written_whole(*text)) {
    if (old_enough_to_drop(held)) ::unlink(note.c_str());
    return;
  }
  for (const auto& name : names_in(*text)) {
    for (const auto& lock : lock_files_named(repo, name)) {
      if (!left_by_killed_writer(lock, modified(held))) continue;
      if (::unlink(lock.c_str()) == 0) {
        log::repo().warn("removed the lock file {}, left by a Vantrel program killed while it "
                         "wrote",
                         lock.string());
        removed.push_back(lock);
      }
    }
  }
  ::unlink(note.c_str());
}

}  // namespace

WriteNote::WriteNote(git_repository* repo, const std::vector<std::string>& files) {
  std::string name = (fs::path(git_repository_path(repo)) / kNotePrefix).string() + "XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    log::repo().warn("could not note the lock files of a write: {}", io_error_text(errno));
    return;
  }
  path_ = name;
  std::string text;
  for (const auto& file : files) text += "lock " + file + "\n";
  text += kEnd;
  // Held before it is finished: a note is never taken for a killed writer's while it is
  // written.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
      ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    log::repo().warn("could not note the lock files of a write: {}", io_error_text(errno));
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
}

WriteNote::~WriteNote() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::vector<std::string> stash_lock_files() { return {"refs/stash", "logs/refs/stash", "index"}; }

std::vector<fs::path> clear_locks_of_killed_writes(git_repository* repo) {
  std::vector<fs::path> removed;
  const fs::path git_dir = git_repository_path(repo);
  std::error_code error;
  std::vector<fs::path> notes;
  for (fs::directory_iterator it(git_dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().starts_with(kNotePrefix)) notes.push_back(it->path());
  }
  for (const auto& note : notes) clear_note(repo, note, removed);
  return removed;
}

bool has_write_notes(const fs::path& git_dir) {
  std::error_code error;
  for (fs::directory_iterator it(git_dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().filename().string().starts_with(kNotePrefix)) return true;
  }
  return false;
}

}  // namespace vantrel::git
