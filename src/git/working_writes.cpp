/*
 * Writes and removes entries of the working folder through folder descriptors instead of full
 * paths. Both remove and write first ask parent_of for the open parent folder and the last name,
 * then act on that name relative to the descriptor. An entry is replaced by removing it and
 * creating a new one, not by writing into it. A link or file in place of a parent folder is an
 * error unless replaceable_ lists its path.
 */
#include "git/working_writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "git/working_files.hpp"
#include "util/io_error_text.hpp"

namespace vantrel::git {

namespace {

using util::FileDescriptor;

// With these flags a link or a file in a folder's place fails to open with ELOOP or ENOTDIR, the
// two errors parent_of tests for.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string failure(std::string_view relative, int error) {
  return "'" + std::string(relative) + "': " + io_error_text(error);
}

// Removes the entry `name` of the folder `folder`, a folder only when it is empty. ENOENT when
// nothing stands there.
int remove_entry(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0) return 0;
  // Unlinking a folder gives EISDIR on Linux and EPERM under POSIX; only these lead to a second
  // try as a folder.
  if (errno != EISDIR && errno != EPERM) return errno;
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) return 0;
  return errno;
}

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    // A write may take only part of the bytes, so the loop goes on with what is left.
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Result<WorkingFolderWrites> WorkingFolderWrites::open(const std::filesystem::path& workdir) {
  // O_NOFOLLOW is left out here, so the working folder's own path may be a link; the folders below
  // it may not.
  const int root = ::open(workdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail("'" + workdir.string() + "': " + io_error_text(errno));
  return WorkingFolderWrites(root);
}

// Opens each folder relative to the one before, so swapping an already opened folder for a link
// cannot divert the later steps. For "a/b/c" it opens "a", then "b", and gives b's descriptor with
// the name "c"; "a/b/" gives "a" with "b". The inner optional is empty only when `create` is false
// and a folder on the way is missing.
Result<std::optional<std::pair<std::shared_ptr<FileDescriptor>, std::string>>>
WorkingFolderWrites::parent_of(std::string_view relative, bool create) {
  while (relative.size() > 1 && relative.back() == '/') relative.remove_suffix(1);
  std::shared_ptr<FileDescriptor> folder = root_;
  std::string walked;
  size_t start = 0;
  while (true) {
    const size_t end = relative.find('/', start);
    const std::string part(relative.substr(start, end == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : end - start));
    if (end == std::string_view::npos) return std::optional(std::pair{folder, part});
    start = end + 1;
    if (part.empty() || part == ".") continue;
    walked += (walked.empty() ? "" : "/") + part;
    int next = ::openat(folder->get(), part.c_str(), kFolderFlags);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      // A link or a file where Git has a folder: replaced only when that was decided before.
      if (!replaceable_.contains(walked)) {
        struct stat info {};
        // The entry's type only decides which error text is given; both ways fail.
        if (::fstatat(folder->get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISLNK(info.st_mode)) {
          return fail("Invalid path '" + std::string(relative) + "': '" + walked +
                      "' is not a folder");
        }
        return fail(beyond_link_text(relative));
      }
      if (::unlinkat(folder->get(), part.c_str(), 0) != 0) return fail(failure(walked, errno));
      // The obstacle is gone, so the steps below treat the folder as missing: created for a write,
      // reported as nothing there for a removal.
      errno = ENOENT;
    }
    if (next < 0 && errno == ENOENT && !create) return std::nullopt;
    if (next < 0 && errno == ENOENT) {
      // EEXIST means something else made the entry in the meantime; the open below still refuses
      // it if it is not a real folder.
      if (::mkdirat(folder->get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(failure(walked, errno));
      }
      next = ::openat(folder->get(), part.c_str(), kFolderFlags);
      if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) return fail(beyond_link_text(relative));
    }
    if (next < 0) return fail(failure(walked, errno));
    folder = std::make_shared<FileDescriptor>(next);
  }
}

Result<bool> WorkingFolderWrites::remove(std::string_view relative) {
  auto place = parent_of(relative, false);
  if (!place) return fail(place.error());
  if (!*place) return false;  // no folder on the way, so nothing there
  const int error = remove_entry((*place)->first->get(), (*place)->second);
  if (error == ENOENT) return false;
  if (error == ENOTEMPTY || error == EEXIST) return true;  // a folder with files is not emptied
  if (error != 0) return fail(failure(relative, error));
  return true;
}

Status WorkingFolderWrites::write(std::string_view relative, std::string_view content,
                                  WorkingFileKind kind) {
  auto place = parent_of(relative, true);
  if (!place) return fail(place.error());
  // A plain number that is valid only while `place` holds the shared descriptor.
  const int folder = (*place)->first->get();
  const std::string& name = (*place)->second;
  // Removing first means a link is replaced rather than written through, and the new file takes
  // its mode from `kind`, not from its predecessor. A folder that still has files in it makes the
  // write fail.
  if (const int error = remove_entry(folder, name); error != 0 && error != ENOENT) {
    return fail(failure(relative, error));
  }
  if (kind == WorkingFileKind::link) {
    if (::symlinkat(std::string(content).c_str(), folder, name.c_str()) != 0) {
      return fail(failure(relative, errno));
    }
    return {};
  }
  // The process's umask cuts these down: with 022 they become 0755 and 0644.
  const mode_t mode = kind == WorkingFileKind::executable ? 0777 : 0666;
  // O_EXCL refuses an entry that appeared since the removal, instead of writing into it.
  FileDescriptor fd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(failure(relative, errno));
  if (auto written = write_all(fd.get(), content); !written) {
    return fail("'" + std::string(relative) + "': " + written.error());
  }
  // Some file systems report a failed write only on close, so its result counts as part of the
  // write.
  if (fd.close() != 0) return fail(failure(relative, errno));
  return {};
}

}  // namespace vantrel::git
