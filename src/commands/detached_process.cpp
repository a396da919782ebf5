/*
 * Starts a program through two forks, so that the caller reaps only a short-lived middle process
 * while the program itself is left to the system. A close-on-exec pipe carries back the one thing
 * the caller still needs to know: whether exec failed.
 */
#include "commands/detached_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/io_error_text.hpp"
#include "util/process.hpp"

namespace vantrel::commands {

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // These pointers borrow from program and args, and the array must end in a null pointer for
  // exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Made before the fork: the child of a process with threads may only call what is safe
  // after fork until it execs.
  const std::vector<std::string> environment = child_environment();
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(io_error_text(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(io_error_text(error));
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    // The middle process leaves at once, with 1 if the second fork failed. _exit skips the exit
    // handlers and buffered output copied from the parent.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::execvpe(program.c_str(), argv.data(), envp.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t got;
  // Blocks until exec succeeds (end of file, 0 bytes) or an errno value arrives. The parent's own
  // write end must be closed by now, or end of file would never come.
  do {
    got = ::read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) return fail(io_error_text(exec_error));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(io_error_text(EAGAIN));
  return {};
}

}  // namespace vantrel::commands
