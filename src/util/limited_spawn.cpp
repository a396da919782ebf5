#include "util/limited_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "util/pipe.hpp"

namespace vantrel {
namespace {

// The program as execve takes it: a name without a slash is looked up on PATH, as
// posix_spawnp does. Empty when nothing executable is found.
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Between vfork and exec only async-signal-safe calls that touch no memory of the parent's
// but the prepared arguments: on failure the errno goes to the parent through `report` and the
// child ends.
[[noreturn]] void become_child(const LimitedChild& child, const char* program, char* const* argv,
                               char* const* envp, int report) {
  const auto give_up = [report]() {
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setsid() < 0) give_up();
  // Descriptor 3 first: the standard ones may be numbered 3 themselves.
  const int staged3 = child.descriptor3 >= 0 ? ::fcntl(child.descriptor3, F_DUPFD_CLOEXEC, 10) : -1;
  const auto attach = [&](int fd, int target, int null_flags) {
    const int source = fd >= 0 ? fd : ::open("/dev/null", null_flags);
    if (source < 0 || ::dup2(source, target) < 0) give_up();
  };
  attach(child.in, STDIN_FILENO, O_RDONLY);
  attach(child.out, STDOUT_FILENO, O_WRONLY);
  attach(child.err, STDERR_FILENO, O_WRONLY);
  if (child.descriptor3 >= 0 && (staged3 < 0 || ::dup2(staged3, 3) < 0)) give_up();
  if (!child.working_dir.empty() && ::chdir(child.working_dir.c_str()) != 0) give_up();
  if (child.address_space) {
    const rlimit limit{*child.address_space, *child.address_space};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) give_up();
  }
  ::execve(program, argv, envp);
  give_up();
  ::_exit(127);  // give_up never comes back
}

}  // namespace

std::expected<pid_t, int> spawn_limited(const LimitedChild& child) {
  const std::string program = resolve_program(child.program);
  if (program.empty()) return std::unexpected(ENOENT);
  std::vector<std::string> argv_text = child.argv;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child.envp;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe report;  // close-on-exec: it closes unread when the exec succeeds
  if (const int error = report.open()) return std::unexpected(error);
  // The child shares this process's memory until its exec (no copy of a large process's page
  // tables, as posix_spawn does it): no signal handler of this process may run in it before
  // it has set every disposition to the default, so all signals wait until then.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(child, program.c_str(), argv.data(), envp.data(), report.write_end);
  const int spawn_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return std::unexpected(spawn_error);
  report.close_write();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report.read_end, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
  return pid;
}

}  // namespace vantrel
