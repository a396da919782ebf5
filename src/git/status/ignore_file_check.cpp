#include "git/status/ignore_file_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "git/status/ignore_rule_lines.hpp"
#include "git/working_files.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

constexpr const char* kIgnoreFile = ".gitignore";

std::string too_large(const std::string& name) {
  return "Cannot read " + name + ": file is larger than " + std::to_string(kMaxWorkingFileBytes) +
         " bytes";
}

// Why the file open at `fd` cannot be read as ignore rules; nothing when it can.
std::optional<std::string> unreadable_rules(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;  // gone meanwhile: nothing is read
  if (S_ISDIR(info.st_mode)) return std::nullopt;   // libgit2 passes over a folder
  if (!S_ISREG(info.st_mode)) return "Cannot read " + name + ": not a regular file";
  if (static_cast<std::uint64_t>(info.st_size) > kMaxWorkingFileBytes) return too_large(name);
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  auto chunk = std::make_unique<char[]>(65536);
  while (true) {
    const ssize_t got = ::read(fd, chunk.get(), 65536);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // an error reading: libgit2 would read nothing either
    content.append(chunk.get(), static_cast<std::size_t>(got));
    // A file that grows as it is read (some of /proc) is not read to its end either.
    if (content.size() > kMaxWorkingFileBytes) return too_large(name);
  }
  if (std::size_t line = ignore_reader_stall_line(content)) return ignore_stall_text(name, line);
  return std::nullopt;
}

// The file at `path` (links followed), looked at before it is opened: a device or pipe is
// named, never opened.
std::optional<std::string> check_followed(const char* path, const std::string& name) {
  struct stat info {};
  if (::stat(path, &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return "Cannot read " + name + ": not a regular file";
  // Should a pipe have taken its place meanwhile, the open does not wait on it.
  util::FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;  // unreadable: libgit2 reads nothing
  return unreadable_rules(fd.get(), name);
}

}  // namespace

std::optional<std::string> ignore_file_problem(const std::filesystem::path& workdir, int folder_fd,
                                               const std::string& folder) {
  const std::string name = folder.empty() ? std::string(kIgnoreFile) : folder + "/" + kIgnoreFile;
  struct stat info {};
  if (::fstatat(folder_fd, kIgnoreFile, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) {
    // libgit2 follows the link wherever it leads, out of the working folder too: what it
    // would read there is checked the same way.
    char resolved[PATH_MAX];
    if (::realpath((workdir / name).c_str(), resolved) == nullptr) return std::nullopt;  // dangling
    return check_followed(resolved, name);
  }
  if (S_ISDIR(info.st_mode)) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return "Cannot read " + name + ": not a regular file";
  util::FileDescriptor fd(
      ::openat(folder_fd, kIgnoreFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  return unreadable_rules(fd.get(), name);
}

std::optional<std::string> outside_ignore_file_problem(const std::filesystem::path& path,
                                                       const std::string& name) {
  if (path.empty()) return std::nullopt;
  return check_followed(path.c_str(), name);
}

}  // namespace vantrel::git
