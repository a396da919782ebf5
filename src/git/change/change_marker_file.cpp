/*
 * Ties the life of a change to an `flock` on the marker's open descriptor, and trusts that lock
 * only while the path still names the same file. Taking a leftover and creating a marker both
 * loop: look at the path, open it, lock it, compare; when the file was swapped in between, they
 * start again. From then on the HeldMarker's descriptor carries the lock through reading and
 * writing, until removal, moving aside or destruction closes it.
 */
#include "git/change/change_marker_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "util/io_error_text.hpp"
#include "util/log.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::git {

namespace fs = std::filesystem;

namespace {

// A marker is created, held and removed in a few steps; a path that keeps changing under
// those steps for this many tries is taken as a change under way.
constexpr int kTries = 8;

// `gone` means the path no longer names the locked file, so another try is worthwhile; `failed`
// leaves flock's errno for the caller's message.
enum class Taken { held, under_way, gone, failed };

// Takes the lock of the open marker `fd` without waiting, and checks that the path still
// names the file held (the holder before may have removed it in between).
Taken lock_if_still_there(int fd, const fs::path& path) {
  // An flock belongs to one opening of the file, so a second opening is refused even within the
  // same program.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Taken::under_way : Taken::failed;
  }
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return Taken::gone;
  // Say we opened inode 10, its holder unlinked it and another program created inode 11: our lock
  // on 10 succeeds but keeps nobody out, so it must not count as held.
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return Taken::gone;
  return Taken::held;
}

// lstat reports a link as itself, not as its target. Every lstat failure reads as no entry, not
// just a missing file.
std::optional<struct stat> entry_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// rename replaces a file already bearing the new name, so the time in nanoseconds keeps earlier
// files set aside from being overwritten.
fs::path aside_name(const fs::path& path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return path.string() + ".aside-" +
         std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Renames what stands at `path` aside, so that a marker can be made in its place.
void rename_aside(const fs::path& path, std::string_view why) {
  const fs::path aside = aside_name(path);
  if (::rename(path.c_str(), aside.c_str()) == 0) {
    log::repo().warn("the change marker {} {}; moved aside to {}", path.string(), why,
                     aside.string());
  } else {
    log::repo().warn("the change marker {} {} and could not be moved aside: {}", path.string(),
                     why, io_error_text(errno));
  }
}

// Whether `text` reads as a marker (an operation and a starting commit).
bool reads_as_marker(const std::string& text) {
  return text.starts_with("operation ") && text.find("\nfrom ") != std::string::npos;
}

}  // namespace

// Compares the whole text, so callers must pass the error on unchanged: with a prefix added it is
// no longer recognised.
bool is_change_under_way(std::string_view error) { return error == kChangeUnderWay; }

Result<std::optional<HeldMarker>> HeldMarker::take_left_behind(const fs::path& git_dir) {
  const fs::path path = git_dir / kChangeMarkerName;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const auto info = entry_at(path);
    if (!info) return std::nullopt;
    if (!S_ISREG(info->st_mode)) {
      log::repo().warn("the change marker {} is no regular file; left for the next change",
                       path.string());
      return std::nullopt;
    }
    // Held from here by the marker, which closes it (and so lets go of the lock) when it goes.
    HeldMarker marker(path, ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (marker.fd_ < 0) {
      // The change finished and removed its marker between the look and the open, so nothing is
      // left to recover.
      if (errno == ENOENT) return std::nullopt;
      return fail("Failed to open " + path.string() + ": " + io_error_text(errno));
    }
    switch (lock_if_still_there(marker.fd_, path)) {
      case Taken::held:
        return std::optional<HeldMarker>(std::move(marker));
      case Taken::under_way:
        return fail(std::string(kChangeUnderWay));
      case Taken::failed:
        return fail("Failed to lock " + path.string() + ": " + io_error_text(errno));
      case Taken::gone:
        break;
    }
  }
  return fail(std::string(kChangeUnderWay));
}

Result<HeldMarker> HeldMarker::create(const fs::path& git_dir) {
  const fs::path path = git_dir / kChangeMarkerName;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (const auto info = entry_at(path); info && !S_ISREG(info->st_mode)) {
      rename_aside(path, "was no regular file");
      continue;
    }
    // Without O_EXCL or O_TRUNC an existing file opens with its text intact, to be judged once
    // locked. O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which
    // would keep the lock alive after this change ends.
    HeldMarker marker(
        path, ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (marker.fd_ < 0) {
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) continue;  // replaced meanwhile
      return fail("Failed to write " + path.string() + ": " + io_error_text(errno));
    }
    switch (lock_if_still_there(marker.fd_, path)) {
      case Taken::held:
        break;
      case Taken::under_way:
        return fail(std::string(kChangeUnderWay));
      case Taken::failed:
        return fail("Failed to lock " + path.string() + ": " + io_error_text(errno));
      case Taken::gone:
        continue;
    }
    auto text = marker.read();
    // Empty means just created, or left before anything was written: there is nothing to recover,
    // so it can be used.
    if (text && text->empty()) return marker;
    if (text && reads_as_marker(*text)) return fail(std::string(kChangeUnderWay));
    marker.move_aside(text ? "could not be read as a marker" : "could not be read (" +
                                                                   text.error() + ")");
  }
  return fail(std::string(kChangeUnderWay));
}

HeldMarker::~HeldMarker() { let_go(); }

std::optional<std::timespec> HeldMarker::last_written() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
  return info.st_mtim;
}

// Setting -1 makes a second call harmless: the destructor also runs after remove(), when the old
// number may already belong to another open file.
void HeldMarker::let_go() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::string> HeldMarker::read() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(io_error_text(errno));
  if (static_cast<std::size_t>(info.st_size) > bounds::kGitStateFileBytes) {
    return fail("file too large");
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::pread(fd_, text.data() + done, text.size() - done,
                                static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(io_error_text(errno));
    // The file shrank after fstat: if 80 bytes were expected and 50 came, the resize below drops
    // the 30 filler NULs.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

// Needs a marker from create(), since take_left_behind() opens its file for reading only. Cutting
// after writing, not before, means the file is never emptied on the way, which create() would take
// for an unused marker.
Status HeldMarker::write(const std::string& text) const {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::pwrite(fd_, text.data() + done, text.size() - done,
                                 static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return fail("Failed to write " + path_.string() + ": " + io_error_text(errno));
    done += static_cast<std::size_t>(put);
  }
  if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
    return fail("Failed to write " + path_.string() + ": " + io_error_text(errno));
  }
  return {};
}

// Unlinks before closing: were the lock dropped first, another program could take the marker and
// lose it to this unlink. One that opened the file earlier gets the lock afterwards, finds the
// path changed and tries again.
void HeldMarker::remove() {
  if (fd_ < 0) return;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    log::repo().warn("could not remove the change marker: {}", io_error_text(errno));
  }
  let_go();
}

void HeldMarker::move_aside(std::string_view why) {
  if (fd_ < 0) return;
  rename_aside(path_, why);
  let_go();
}

}  // namespace vantrel::git
