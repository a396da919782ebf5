#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "util/io_error_text.hpp"
#include "util/limited_spawn.hpp"
#include "util/pipe.hpp"
#include "util/process_group_io.hpp"
#include "util/start_only_environment.hpp"
#include "util/wait_bounds.hpp"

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

  if (spec.address_space || io.descriptor3 >= 0) {
    std::vector<std::string> argv = {spec.program};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    auto pid = spawn_limited(LimitedChild{spec.program, std::move(argv), child_environment(spec.env),
                                          spec.working_dir.native(), io.in, io.out, io.err,
                                          io.descriptor3, spec.address_space});
    if (!pid) return start_failure(pid.error());
    return static_cast<int>(*pid);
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

namespace {

using Clock = std::chrono::steady_clock;

// The child's pipes, drained together until both are closed, with the watchdog of a child
// that has a watch.
class ChildDrain {
 public:
  ChildDrain(const ProcessSpec& spec, int pid, Pipe& out, Pipe& err, Pipe& in)
      : spec_(spec), pid_(pid), out_(out), err_(err), in_(in), group_io_(pid) {
    pending_input_ = spec.input ? std::string_view(*spec.input) : std::string_view();
    if (spec.input) {
      set_nonblocking(in_.write_end);
      if (pending_input_.empty()) in_.close_write();
    }
  }

  void run(ProcessOutput& result) {
    while (out_.read_end >= 0 || err_.read_end >= 0 || in_.write_end >= 0) {
      if (drain_over()) break;
      pollfd fds[3];
      int count = 0;
      int out_index = -1, err_index = -1, in_index = -1;
      if (out_.read_end >= 0) { out_index = count; fds[count++] = {out_.read_end, POLLIN, 0}; }
      if (err_.read_end >= 0) { err_index = count; fds[count++] = {err_.read_end, POLLIN, 0}; }
      if (in_.write_end >= 0) { in_index = count; fds[count++] = {in_.write_end, POLLOUT, 0}; }
      const int ready = ::poll(fds, static_cast<nfds_t>(count), poll_timeout());
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        drain(fds, out_index, out_, result.out);
        drain(fds, err_index, err_, result.err);
        if (in_index >= 0 && fds[in_index].revents != 0) feed_input();
      }
      watchdog(result);
    }
    // What a process that left the group still holds open is not waited for.
    out_.close_read();
    err_.close_read();
    in_.close_write();
  }

 private:
  static constexpr std::chrono::milliseconds kGroupLookEvery{1000};

  int poll_timeout() const {
    Clock::time_point until;
    if (kill_drain_end_) {
      until = *kill_drain_end_;
    } else if (spec_.watch) {
      until = std::min(spec_.watch->next_check(), Clock::now() + kGroupLookEvery);
    } else {
      return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
  }

  bool drain_over() const { return kill_drain_end_ && Clock::now() >= *kill_drain_end_; }

  void drain(const pollfd* fds, int index, Pipe& pipe, std::string& sink) {
    if (index < 0 || fds[index].revents == 0) return;
    const ssize_t n = ::read(pipe.read_end, buffer_, sizeof buffer_);
    if (n > 0) {
      const size_t room = bounds::kChildOutputBytes - std::min(sink.size(), bounds::kChildOutputBytes);
      sink.append(buffer_, std::min(room, static_cast<size_t>(n)));
      if (spec_.watch) spec_.watch->moved(static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      pipe.close_read();
    }
  }

  void feed_input() {
    const ssize_t n = ::write(in_.write_end, pending_input_.data(), pending_input_.size());
    if (n > 0) {
      pending_input_.remove_prefix(static_cast<size_t>(n));
      if (pending_input_.empty()) in_.close_write();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      in_.close_write();  // the child closed its input early (EPIPE)
    }
  }

  // Counts what the group moved, and the time since the last look as time waited on the
  // server unless the group spent at least half of it working; ends the group when the watch
  // says so.
  void watchdog(ProcessOutput& result) {
    if (!spec_.watch || kill_drain_end_) return;
    const Clock::time_point now = Clock::now();
    const ProcessGroupIo::Sample sample = group_io_.since_last();
    spec_.watch->moved(sample.bytes);
    if (sample.cpu * 2 < now - last_look_) spec_.watch->waited(now - last_look_);
    last_look_ = now;
    if (auto why = spec_.watch->stalled()) {
      ::kill(-pid_, SIGKILL);
      result.stopped = std::move(why);
      kill_drain_end_ = Clock::now() + bounds::kChildDrainAfterKill;
    }
  }

  const ProcessSpec& spec_;
  const int pid_;
  Pipe& out_;
  Pipe& err_;
  Pipe& in_;
  ProcessGroupIo group_io_;
  Clock::time_point last_look_ = Clock::now();
  std::string_view pending_input_;
  std::optional<Clock::time_point> kill_drain_end_;
  char buffer_[65536];
};

// Waits for the child to end without reaping it, so its process id (its group's id) cannot be
// reused meanwhile, then ends whatever is left of its group.
void end_group_of_ended_child(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return;
  }
  ::kill(-pid, SIGKILL);
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  const auto start_failure = [&](int error) {
    return fail("Failed to start " + spec.program + ": " + io_error_text(error));
  };
  Pipe out_pipe, err_pipe, in_pipe, secret_pipe;
  if (int e = out_pipe.open()) return start_failure(e);
  if (int e = err_pipe.open()) return start_failure(e);
  if (spec.input) {
    if (int e = in_pipe.open()) return start_failure(e);
  }
  if (spec.descriptor3_input) {
    // Filled before the start: a secret far below a pipe's capacity never blocks here.
    if (int e = secret_pipe.open()) return start_failure(e);
    if (spec.descriptor3_input->size() > 4096) return start_failure(E2BIG);
    if (!spec.descriptor3_input->empty() &&
        ::write(secret_pipe.write_end, spec.descriptor3_input->data(),
                spec.descriptor3_input->size()) < 0) {
      return start_failure(errno);
    }
    secret_pipe.close_write();
  }

  auto pid = spawn_process(spec, ChildIo{spec.input ? in_pipe.read_end : -1, out_pipe.write_end,
                                         err_pipe.write_end, secret_pipe.read_end});
  if (!pid) return fail(pid.error());

  out_pipe.close_write();
  err_pipe.close_write();
  in_pipe.close_read();
  secret_pipe.close_read();

  ProcessOutput result;
  ChildDrain(spec, *pid, out_pipe, err_pipe, in_pipe).run(result);
  if (spec.watch) end_group_of_ended_child(*pid);
  result.exit_code = wait_process(*pid, &result.signal);
  return result;
}

}  // namespace vantrel
