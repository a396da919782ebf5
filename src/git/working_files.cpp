/*
 * Checks paths against the working folder on disk and reads what stands there. A relative path
 * first passes inside_working_folder, which joins it and then looks for links among its parent
 * folders; only then is the entry itself examined with lstat. read_working_file picks the reader
 * by the entry's type: the target text for a link, the content for a regular file, an error for
 * the rest. Both readers hold to the same size limit.
 */
#include "git/working_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_descriptor.hpp"
#include "util/io_error_text.hpp"
#include "util/path_join.hpp"

namespace vantrel::git {

Result<std::filesystem::path> working_folder(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail(std::string(kNoWorkingDirectory));
  return std::filesystem::path(workdir);
}

std::string beyond_link_text(std::string_view relative) {
  return "Invalid path '" + std::string(relative) + "': it is beyond a symbolic link";
}

std::optional<std::string> linked_folder_on_the_way(const std::filesystem::path& workdir,
                                                    std::string_view relative) {
  std::string prefix;
  size_t start = 0;
  while (true) {
    const size_t end = relative.find('/', start);
    if (end == std::string_view::npos) return std::nullopt;  // the rest is the path itself
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    // Empty and "." parts name no folder of their own: for "a//./b/c" the prefixes checked are "a"
    // and "a/b".
    if (part.empty() || part == ".") continue;
    if (!prefix.empty()) prefix += '/';
    prefix += part;
    struct stat info {};
    // lstat describes the entry itself, where stat would follow a link and hide it. A folder that
    // does not exist yet ends the walk, since nothing stands below it.
    if (::lstat((workdir / prefix).c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) return prefix;
    if (!S_ISDIR(info.st_mode)) return std::nullopt;  // nothing can stand below a file
  }
}

Result<std::filesystem::path> inside_working_folder(const std::filesystem::path& workdir,
                                                    std::string_view relative) {
  // The text checks come first because the walk over the folders relies on a path that has passed
  // them.
  auto joined = join_relative_path(workdir, relative);
  if (!joined) return fail(joined.error());
  if (linked_folder_on_the_way(workdir, relative)) return fail(beyond_link_text(relative));
  return joined;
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

std::string too_large_text() {
  return "file is larger than " + std::to_string(kMaxWorkingFileBytes) + " bytes";
}

Result<std::string> read_link_text(const std::filesystem::path& path) {
  // readlink cuts a long target without saying so and adds no NUL. Only a result shorter than the
  // buffer is known to be whole: a target of exactly 4096 bytes is read again with 8192.
  std::string target(4096, '\0');
  while (true) {
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return fail(io_error_text(errno));
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return target;
    }
    if (target.size() > kMaxWorkingFileBytes) return fail(too_large_text());
    target.resize(target.size() * 2);
  }
}

using util::FileDescriptor;

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // O_NOFOLLOW and O_NONBLOCK: a link swapped in after the check is refused, and a pipe never
  // blocks the open.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return fail(io_error_text(errno));
  // The entry may have changed since the caller's lstat, so type and size are asked again of the
  // open descriptor.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_text(errno));
  if (!S_ISREG(info.st_mode)) {
    // A folder opens without error when read-only, so it has to be refused here, with the text the
    // system gives for reading one.
    return fail(S_ISDIR(info.st_mode) ? io_error_text(EISDIR) : std::string("not a regular file"));
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxWorkingFileBytes) {
    return fail(too_large_text());
  }
  std::string content;
  // The size only sets the first allocation; the loop reads to the end of the file, whether it
  // grew or shrank meanwhile.
  content.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  while (true) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    if (got == 0) break;
    content.append(chunk, static_cast<size_t>(got));
    // The file may grow while it is read.
    if (content.size() > kMaxWorkingFileBytes) return fail(too_large_text());
  }
  return content;
}

}  // namespace

Result<std::string> read_working_file(const std::filesystem::path& workdir,
                                      std::string_view relative) {
  auto path = inside_working_folder(workdir, relative);
  if (!path) return fail(path.error());
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0) return fail(io_error_text(errno));
  // Links must branch off before the open, as read_regular_file refuses them with O_NOFOLLOW.
  if (S_ISLNK(info.st_mode)) return read_link_text(*path);
  if (S_ISDIR(info.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  return read_regular_file(*path);
}

std::optional<std::uint64_t> working_file_size(const std::filesystem::path& workdir,
                                               std::string_view relative) {
  auto path = inside_working_folder(workdir, relative);
  if (!path) return std::nullopt;
  struct stat info {};
  // No size limit applies here, so the result may exceed what read_working_file accepts.
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vantrel::git
