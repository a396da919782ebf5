/*
 * Opens a pipe and closes its ends separately; a closed end becomes -1, so closing it again does
 * nothing.
 */
#include "util/pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {

int Pipe::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end = fds[0];
  write_end = fds[1];
  return 0;
}

void Pipe::close_read() {
  if (read_end >= 0) ::close(read_end);
  read_end = -1;
}

void Pipe::close_write() {
  if (write_end >= 0) ::close(write_end);
  write_end = -1;
}

}  // namespace vantrel
