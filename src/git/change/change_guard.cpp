/*
 * Guards a change with a flock on the Git folder, held until the guard is destroyed. Shared guards
 * coexist, an exclusive one tolerates no other, and a conflict is answered at once instead of
 * waited for.
 */
#include "git/change/change_guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "git/change/change_marker_file.hpp"
#include "util/io_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {

Result<ChangeGuard> ChangeGuard::take(git_repository* repo, int how) {
  const char* git_dir = git_repository_path(repo);
  // The lock belongs to this one opening of the folder, so two guards can conflict even within one
  // process.
  const int fd = ::open(git_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Without the guard the change goes on as it would have before there was one.
    log::repo().warn("could not open the Git folder {} to guard the change: {}", git_dir,
                     io_error_text(errno));
    return ChangeGuard(-1);
  }
  if (::flock(fd, how | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return fail(std::string(kChangeUnderWay));
    log::repo().warn("could not lock the Git folder {} to guard the change: {}", git_dir,
                     io_error_text(error));
    return ChangeGuard(-1);
  }
  return ChangeGuard(fd);
}

Result<ChangeGuard> ChangeGuard::exclusive(git_repository* repo) { return take(repo, LOCK_EX); }

Result<ChangeGuard> ChangeGuard::shared(git_repository* repo) { return take(repo, LOCK_SH); }

ChangeGuard::~ChangeGuard() {
  // Closing the descriptor releases the lock; -1 means none was taken.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vantrel::git
