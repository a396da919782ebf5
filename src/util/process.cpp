#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "util/io_error_text.hpp"
#include "util/pipe.hpp"
#include "util/start_only_environment.hpp"

extern char** environ;

namespace vantrel {
namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    values[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const std::string& name : start_only_names_now()) values.erase(name);
  for (const auto& [name, value] : changes) {
    if (value) {
      values[name] = *value;
    } else {
      values.erase(name);
    }
  }
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& [name, value] : values) out.push_back(name + "=" + value);
  return out;
}

Result<int> spawn_process(const ProcessSpec& spec, ChildIo io) {
  // A child that closes its input early must not end this process with SIGPIPE.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;

  const auto start_failure = [&](int error) {
    return fail("Failed to start " + spec.program + ": " + io_error_text(error));
  };
  if (spec.program.find('\0') != std::string::npos) return start_failure(EINVAL);
  for (const auto& arg : spec.args) {
    if (arg.find('\0') != std::string::npos) return start_failure(EINVAL);
  }

  SpawnActions actions;
  const auto attach = [&](int fd, int target, int null_flags) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions.actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions.actions, target, "/dev/null", null_flags, 0);
    }
  };
  attach(io.in, STDIN_FILENO, O_RDONLY);
  attach(io.out, STDOUT_FILENO, O_WRONLY);
  attach(io.err, STDERR_FILENO, O_WRONLY);
  if (!spec.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions.actions, spec.working_dir.c_str());
  }

  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes.attributes, &no_mask);
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text = child_environment(spec.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, spec.program.c_str(), &actions.actions,
                                         &attributes.attributes, argv.data(), envp.data());
  if (spawn_error != 0) return start_failure(spawn_error);
  return static_cast<int>(pid);
}

int wait_process(int pid, int* signal) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string start_failure_cause(const std::string& runner_error, const std::string& program) {
  const std::string prefix = "Failed to start " + program + ": ";
  return runner_error.starts_with(prefix) ? runner_error.substr(prefix.size()) : runner_error;
}

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  const auto start_failure = [&](int error) {
    return fail("Failed to start " + spec.program + ": " + io_error_text(error));
  };
  Pipe out_pipe, err_pipe, in_pipe;
  if (int e = out_pipe.open()) return start_failure(e);
  if (int e = err_pipe.open()) return start_failure(e);
  if (spec.input) {
    if (int e = in_pipe.open()) return start_failure(e);
  }

  auto pid = spawn_process(spec, ChildIo{spec.input ? in_pipe.read_end : -1, out_pipe.write_end,
                                         err_pipe.write_end});
  if (!pid) return fail(pid.error());

  out_pipe.close_write();
  err_pipe.close_write();
  in_pipe.close_read();

  ProcessOutput result;
  std::string_view pending_input = spec.input ? std::string_view(*spec.input) : std::string_view();
  if (spec.input) {
    set_nonblocking(in_pipe.write_end);
    if (pending_input.empty()) in_pipe.close_write();
  }

  char buffer[65536];
  while (out_pipe.read_end >= 0 || err_pipe.read_end >= 0 || in_pipe.write_end >= 0) {
    pollfd fds[3];
    int count = 0;
    int out_index = -1, err_index = -1, in_index = -1;
    if (out_pipe.read_end >= 0) { out_index = count; fds[count++] = {out_pipe.read_end, POLLIN, 0}; }
    if (err_pipe.read_end >= 0) { err_index = count; fds[count++] = {err_pipe.read_end, POLLIN, 0}; }
    if (in_pipe.write_end >= 0) { in_index = count; fds[count++] = {in_pipe.write_end, POLLOUT, 0}; }
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto drain = [&](int index, Pipe& pipe, std::string& sink) {
      if (index < 0 || fds[index].revents == 0) return;
      const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        pipe.close_read();
      }
    };
    drain(out_index, out_pipe, result.out);
    drain(err_index, err_pipe, result.err);
    if (in_index >= 0 && fds[in_index].revents != 0) {
      const ssize_t n = ::write(in_pipe.write_end, pending_input.data(), pending_input.size());
      if (n > 0) {
        pending_input.remove_prefix(static_cast<size_t>(n));
        if (pending_input.empty()) in_pipe.close_write();
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        in_pipe.close_write();  // the child closed its input early (EPIPE)
      }
    }
  }

  result.exit_code = wait_process(*pid, &result.signal);
  return result;
}

}  // namespace vantrel
