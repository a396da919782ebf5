/*
 * Starts child programs and, in `run_process`, feeds them input and collects their output until
 * they end. Pipes are opened first, the child is started on its ends, and the parent then closes
 * its copies of those ends so that end of file can be seen. A poll loop moves the data, watches
 * for the child's exit and asks the watchdog whether to stop. The exit status is collected last.
 * `spawn_process` and `wait_process` can also be used alone, with the caller handling the
 * descriptors.
 */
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

#include "util/child_group.hpp"
#include "util/child_watchdog.hpp"
#include "util/io_error_text.hpp"
#include "util/limited_spawn.hpp"
#include "util/pipe.hpp"
#include "util/pipe_holders.hpp"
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

// Builds the environment in a map, so a name appears once and the entries come out sorted by name.
// The start-only names are removed before `changes` is applied, so a change can still set one of
// them on purpose. Later changes to the same name win over earlier ones.
std::vector<std::string> child_environment(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const size_t eq = text.find('=');
    // An entry without "=" has no name to store and is dropped. Only the first "=" splits, so
    // "A=b=c" is the name "A" with the value "b=c".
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

// Takes one of two ways to start the child: `spawn_limited` when an address space limit or a
// descriptor 3 is asked for, posix_spawnp otherwise. Both get the same argument vector and
// environment, and a failure of either becomes the same form of error text. The descriptors in
// `io` stay open here and remain the caller's to close.
Result<int> spawn_process(const ProcessSpec& spec, ChildIo io) {
  // A child that closes its input early must not end this process with SIGPIPE.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;

  const auto start_failure = [&](int error) {
    return fail("Failed to start " + spec.program + ": " + io_error_text(error));
  };
  // The program and its arguments are passed on as C strings, which would end at a NUL and start
  // something other than what was asked for.
  if (spec.program.find('\0') != std::string::npos) return start_failure(EINVAL);
  for (const auto& arg : spec.args) {
    if (arg.find('\0') != std::string::npos) return start_failure(EINVAL);
  }

  // posix_spawn has no attribute for a resource limit, so such a child cannot take the way below.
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
      // The duplicate does not inherit close-on-exec, so the child keeps it under the standard
      // number while the original end closes at exec.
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
  // An ignored signal stays ignored across exec. Without this reset the child would inherit the
  // SIG_IGN set above and would not end when it writes to a closed pipe.
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  // The signal mask is inherited too: an empty one keeps signals blocked in the calling thread
  // from being blocked in the child.
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes.attributes, &no_mask);
  // The signal set and the mask take effect only through their flags. With a new session the
  // child's process group id equals its process id, so the id given back also names the group.
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `argv_text` is complete, since a growing vector would move its
  // strings and leave them dangling. The environment below follows the same order.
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

// Gives 3 and signal 0 for a child that exits with status 3, and -1 with signal 9 for one ended by
// SIGKILL. When waitpid itself fails the result is also -1, but `signal` is left as it was.
int wait_process(int pid, int* signal) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With the program "foo", "Failed to start foo: bar" gives "bar". The program must be the same
// text that the start was given, or the prefix does not match.
std::string start_failure_cause(const std::string& runner_error, const std::string& program) {
  const std::string prefix = "Failed to start " + program + ": ";
  return runner_error.starts_with(prefix) ? runner_error.substr(prefix.size()) : runner_error;
}

namespace {

// How often a child without an exit descriptor is looked at, in milliseconds.
constexpr int kExitLookEvery = 100;

// The child's pipes, drained together until both are closed and the child has ended; once it
// has ended, or its watchdog has killed it, they are read for at most
// bounds::kChildOutputAfterExit more: a process it left running may hold them open for ever.
class ChildDrain {
 public:
  // Keeps references to the pipes and a view of the input text, so the spec, the child and the
  // pipes must outlive this object.
  ChildDrain(const ProcessSpec& spec, ChildGroup& child, Pipe& out, Pipe& err, Pipe& in)
      : child_(child), out_(out), err_(err), in_(in), watchdog_(spec.watch) {
    watchdog_.add_group(child.pid());
    pending_input_ = spec.input ? std::string_view(*spec.input) : std::string_view();
    if (spec.input) {
      // poll reports a pipe writable when it has some room, not room for the whole text. A
      // blocking write could then wait for a child that is itself waiting for its output to be
      // read.
      set_nonblocking(in_.write_end);
      // With nothing to write, the child must see end of file at once.
      if (pending_input_.empty()) in_.close_write();
    }
  }

  void run(ProcessOutput& result) {
    // Until the pipes are closed and the child has ended (watched for its bounds all along),
    // or the bound on what comes after its end has passed.
    while ((out_.read_end >= 0 || err_.read_end >= 0 || in_.write_end >= 0 || !exited_) &&
           !leftover_.over()) {
      // There are at most four entries: two outputs, the input and the exit descriptor. Closed
      // ends are left out, so positions shift from turn to turn and each index is recorded, with
      // -1 for an absent entry.
      pollfd fds[4];
      int count = 0;
      int out_index = -1, err_index = -1, in_index = -1, exit_index = -1;
      if (out_.read_end >= 0) { out_index = count; fds[count++] = {out_.read_end, POLLIN, 0}; }
      if (err_.read_end >= 0) { err_index = count; fds[count++] = {err_.read_end, POLLIN, 0}; }
      if (in_.write_end >= 0) { in_index = count; fds[count++] = {in_.write_end, POLLOUT, 0}; }
      if (!exited_ && child_.exit_fd() >= 0) {
        exit_index = count;
        fds[count++] = {child_.exit_fd(), POLLIN, 0};
      }
      const int ready = ::poll(fds, static_cast<nfds_t>(count), poll_timeout(result));
      // After an interrupted poll the `revents` fields are not looked at, but the exit and
      // watchdog checks below still run.
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        drain(fds, out_index, out_, result.out);
        drain(fds, err_index, err_, result.err);
        if (in_index >= 0 && fds[in_index].revents != 0) feed_input();
      }
      note_exit(exit_index >= 0 && ready > 0 && fds[exit_index].revents != 0);
      // The watch is asked only until it has stopped the child once, so the first reason is the
      // one kept.
      if (!result.stopped) watchdog(result);
    }
    // What a process that left the group still holds open is not waited for, and the process
    // goes with the call.
    for (const int fd : {out_.read_end, err_.read_end, in_.write_end}) {
      // This must come before the closes below, because the holders are found through this
      // process's own end of the pipe.
      if (fd >= 0) kill_pipe_holders(fd);
    }
    out_.close_read();
    err_.close_read();
    in_.close_write();
  }

 private:
  int poll_timeout(const ProcessOutput& result) const {
    int timeout = leftover_.poll_timeout();
    if (!result.stopped) timeout = shorter_poll_timeout(timeout, watchdog_.poll_timeout());
    // Without an exit descriptor nothing in the poll set announces the child's end, so the wait is
    // kept short enough to ask `has_exited` regularly.
    if (!exited_ && child_.exit_fd() < 0) timeout = shorter_poll_timeout(timeout, kExitLookEvery);
    return timeout;
  }

  // Once the child has ended (left unreaped, so that its group can still be killed), what
  // is still coming through its pipes is read for a bounded time.
  void note_exit(bool exit_fd_ready) {
    if (exited_) return;
    if (exit_fd_ready || (child_.exit_fd() < 0 && child_.has_exited())) {
      exited_ = true;
      leftover_.start();
    }
  }

  // Does one read per turn, so a busy stream cannot keep the loop from the other stream, the input
  // or the watchdog. A hang-up also sets `revents`, and the read then returns 0, which closes the
  // end and takes it out of the next poll.
  void drain(const pollfd* fds, int index, Pipe& pipe, std::string& sink) {
    if (index < 0 || fds[index].revents == 0) return;
    const ssize_t n = ::read(pipe.read_end, buffer_, sizeof buffer_);
    if (n > 0) {
      // Output beyond the limit is still read and then dropped, so the child does not block on a
      // full pipe. With 10 bytes of room and 100 read, 10 are kept, yet all 100 count as progress
      // for the watchdog.
      const size_t room = bounds::kChildOutputBytes - std::min(sink.size(), bounds::kChildOutputBytes);
      sink.append(buffer_, std::min(room, static_cast<size_t>(n)));
      watchdog_.moved(static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      pipe.close_read();
    }
  }

  void feed_input() {
    const ssize_t n = ::write(in_.write_end, pending_input_.data(), pending_input_.size());
    if (n > 0) {
      // A write may take only part of the text; the rest waits for the next turn. Closing after
      // the last byte gives the child its end of file.
      pending_input_.remove_prefix(static_cast<size_t>(n));
      if (pending_input_.empty()) in_.close_write();
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      in_.close_write();  // the child closed its input early (EPIPE)
    }
  }

  // Ends the child's whole group when its watch says so.
  void watchdog(ProcessOutput& result) {
    if (auto why = watchdog_.look()) {
      child_.stop();
      result.stopped = std::move(why);
      // Starts the time limit here as well, so the loop can end even if a pipe stays open after
      // the kill.
      leftover_.start();
    }
  }

  ChildGroup& child_;
  Pipe& out_;
  Pipe& err_;
  Pipe& in_;
  ChildWatchdog watchdog_;
  LeftoverWait leftover_;
  bool exited_ = false;
  std::string_view pending_input_;
  char buffer_[65536];
};

}  // namespace

// Any early return closes whatever pipes were opened, through their destructors. An end that was
// never opened stays -1, which `spawn_process` takes as /dev/null for the input and as no
// descriptor 3 for the secret.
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
    // An empty text needs no write but still gives the child a descriptor 3, which is at end of
    // file from the start.
    if (!spec.descriptor3_input->empty() &&
        ::write(secret_pipe.write_end, spec.descriptor3_input->data(),
                spec.descriptor3_input->size()) < 0) {
      return start_failure(errno);
    }
    // Closed before the start, so that the reader meets end of file right after the text.
    secret_pipe.close_write();
  }

  auto pid = spawn_process(spec, ChildIo{spec.input ? in_pipe.read_end : -1, out_pipe.write_end,
                                         err_pipe.write_end, secret_pipe.read_end});
  if (!pid) return fail(pid.error());

  // While this process held a write end, the drain would not see end of file on that output.
  // Closing the read end of the input lets a write fail with EPIPE once no reader is left.
  out_pipe.close_write();
  err_pipe.close_write();
  in_pipe.close_read();
  secret_pipe.close_read();

  // Whichever way this ends, the child's group ends with it.
  ChildGroup child(*pid);
  ProcessOutput result;
  ChildDrain(spec, child, out_pipe, err_pipe, in_pipe).run(result);
  // Comes after the drain, which relies on the child being unreaped while its group may still have
  // to be killed.
  result.exit_code = child.wait(&result.signal);
  return result;
}

}  // namespace vantrel
