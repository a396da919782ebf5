#include "git/working_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/io_error_text.hpp"

namespace vantrel::git {

Result<std::filesystem::path> working_folder(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(std::string(kNoWorkingDirectory));
  return std::filesystem::path(workdir);
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool stageable_entry(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode);
}

namespace {

Result<std::string> read_link_text(const std::filesystem::path& path) {
  std::string target(4096, '\0');
  while (true) {
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return fail(io_error_text(errno));
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NOFOLLOW and O_NONBLOCK: a link swapped in after the check is refused, and a pipe never
  // blocks the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(io_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return fail(io_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(info.st_mode) ? io_error_text(EISDIR) : std::string("not a regular file"));
  }
  std::string content;
  char chunk[65536];
  while (true) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(io_error_text(error));
    }
    if (got == 0) break;
    content.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace

Result<std::string> read_worktree_entry(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(io_error_text(errno));
  if (S_ISLNK(info.st_mode)) return read_link_text(path);
  if (S_ISDIR(info.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  return read_regular_file(path);
}

}  // namespace vantrel::git
