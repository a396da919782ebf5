/*
 * Opens the path once and vets the open descriptor before reading a byte, so the checks hold for
 * the very file that is read, even if the path comes to name another one meanwhile. Both public
 * functions share these checks; the reader then gathers the bytes in chunks and applies the limit
 * again to what really arrives. A failure carries a kind to branch on and a text to show.
 */
#include "util/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_descriptor.hpp"
#include "util/io_error_text.hpp"

namespace vantrel {

namespace {

std::unexpected<SmallFileError> failed(SmallFileError::Kind kind, std::string text) {
  return std::unexpected(SmallFileError{kind, std::move(text)});
}

std::unexpected<SmallFileError> unreadable(int os_error) {
  return failed(SmallFileError::Kind::unreadable, io_error_text(os_error));
}

std::unexpected<SmallFileError> too_large() {
  return failed(SmallFileError::Kind::too_large, "file too large");
}

std::expected<void, SmallFileError> check_open_file(int fd, std::size_t limit) {
  // Needs errno as the caller's open left it, so nothing that could change it may go between the
  // two.
  if (fd < 0) return unreadable(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unreadable(errno);
  if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
  if (!S_ISREG(info.st_mode)) return failed(SmallFileError::Kind::not_regular, "not a regular file");
  if (static_cast<std::size_t>(info.st_size) > limit) return too_large();
  return {};
}

}  // namespace

std::expected<void, SmallFileError> check_small_file(const std::filesystem::path& path,
                                                     std::size_t limit) {
  const util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return check_open_file(fd.get(), limit);
}

std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path,
                                                           std::size_t limit) {
  const util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (auto fit = check_open_file(fd.get(), limit); !fit) return std::unexpected(fit.error());
  std::string bytes;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal came before any byte was read, so asking again loses nothing.
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    // Zero means the end of the file; an empty file gives an empty string.
    if (got == 0) return bytes;
    // A file that grows while it is read is held to the same limit.
    if (bytes.size() + static_cast<std::size_t>(got) > limit) return too_large();
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vantrel
