#include "util/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_descriptor.hpp"
#include "util/io_error_text.hpp"

namespace vantrel {

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  const util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(io_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<std::size_t>(info.st_size) > limit) return fail("file too large");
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
