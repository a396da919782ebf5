#include "util/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_descriptor.hpp"
#include "util/io_error_text.hpp"

namespace vantrel {

namespace {

Status check_open_file(int fd, std::size_t limit) {
  if (fd < 0) return fail(io_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(io_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<std::size_t>(info.st_size) > limit) return fail("file too large");
  return {};
}

}  // namespace

Status check_small_file(const std::filesystem::path& path, std::size_t limit) {
  const util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return check_open_file(fd.get(), limit);
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  const util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (auto fit = check_open_file(fd.get(), limit); !fit) return fail(fit.error());
  std::string bytes;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    if (got == 0) return bytes;
    // A file that grows while it is read is held to the same limit.
    if (bytes.size() + static_cast<std::size_t>(got) > limit) return fail("file too large");
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vantrel
