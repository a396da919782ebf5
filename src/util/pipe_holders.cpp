/*
 * Identifies a pipe by the device and inode of the given end, then lists or kills the other
 * processes that hold it.
 */
#include "util/pipe_holders.hpp"

#include <signal.h>
#include <sys/stat.h>

#include "util/open_in_any_process.hpp"

namespace vantrel {

std::vector<pid_t> pipe_holders(int fd) {
  struct stat pipe {};
  if (::fstat(fd, &pipe) != 0 || !S_ISFIFO(pipe.st_mode)) return {};
  return processes_with_open(pipe.st_dev, pipe.st_ino);
}

void kill_pipe_holders(int fd) {
  for (const pid_t pid : pipe_holders(fd)) ::kill(pid, SIGKILL);
}

}  // namespace vantrel
