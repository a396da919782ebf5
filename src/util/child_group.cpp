#include "util/child_group.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "util/child_watchdog.hpp"
#include "util/pipe_holders.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel {

// A descriptor that becomes readable when the process ends (pidfd_open; glibc declares it
// without C linkage for C++ callers, so the system call is made directly).
ChildGroup::ChildGroup(int pid)
    : pid_(pid), exit_fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ChildGroup::ChildGroup(ChildGroup&& other) noexcept
    : pid_(other.pid_),
      exit_fd_(other.exit_fd_),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_),
      signal_(other.signal_) {
  other.pid_ = -1;
  other.exit_fd_ = -1;
}

ChildGroup::~ChildGroup() {
  // Still running or not yet reaped: the owner is leaving without it.
  if (pid_ > 0 && !reaped_) {
    stop();
    wait();
  }
  if (exit_fd_ >= 0) ::close(exit_fd_);
}

void ChildGroup::stop() const {
  // Only while the child is not yet reaped: its process id, and so its group's, is still its
  // own and cannot name anyone else's group.
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // should it have left its group
}

bool ChildGroup::has_exited() const {
  if (pid_ <= 0 || reaped_) return true;
  siginfo_t info{};
  info.si_pid = 0;
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

int ChildGroup::wait(int* signal) {
  if (pid_ > 0 && !reaped_) {
    siginfo_t info{};
    // Waits without reaping, so that the group can be killed while its number is still ours.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) break;
    }
    reaped_ = true;
    signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (signal != nullptr) *signal = signal_;
  return exit_code_;
}

void LeftoverWait::start() {
  if (!deadline_) deadline_ = std::chrono::steady_clock::now() + bounds::kChildOutputAfterExit;
}

bool LeftoverWait::over() const {
  return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

int LeftoverWait::poll_timeout() const {
  if (!deadline_) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

int shorter_poll_timeout(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

namespace {

// How often a child without an exit descriptor is looked at, in milliseconds.
constexpr int kExitLookEvery = 100;

// Waits for each child whose exit descriptor says it has ended (its group is killed then).
void reap_ended(std::span<ChildGroup* const> children, const std::vector<pollfd>& fds) {
  for (ChildGroup* child : children) {
    if (child->ended() || child->exit_fd() < 0) continue;
    for (const pollfd& entry : fds) {
      if (entry.fd == child->exit_fd() && entry.revents != 0) child->wait();
    }
  }
}

}  // namespace

std::optional<std::string> read_while_children_run(int fd, std::string& sink,
                                                   std::span<ChildGroup* const> children,
                                                   ChildWatchdog& watchdog) {
  char buffer[16384];
  LeftoverWait leftover;
  std::optional<std::string> stopped;
  bool open = true;
  bool all_ended = false;
  while ((open || !all_ended) && !leftover.over()) {
    // The pipe first while it is open, then the exit descriptors of the children still running.
    std::vector<pollfd> fds;
    if (open) fds.push_back({fd, POLLIN, 0});
    all_ended = true;
    bool unwatched = false;  // a child without an exit descriptor is looked at now and then
    for (ChildGroup* child : children) {
      if (!child->ended() && child->exit_fd() < 0 && child->has_exited()) child->wait();
      if (child->ended()) continue;
      all_ended = false;
      if (child->exit_fd() >= 0) {
        fds.push_back({child->exit_fd(), POLLIN, 0});
      } else {
        unwatched = true;
      }
    }
    if (all_ended) leftover.start();
    int timeout = stopped ? leftover.poll_timeout()
                          : shorter_poll_timeout(leftover.poll_timeout(), watchdog.poll_timeout());
    if (unwatched) timeout = shorter_poll_timeout(timeout, kExitLookEvery);
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      reap_ended(children, fds);
      if (open && fds[0].revents != 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          const size_t room = bounds::kChildOutputBytes - std::min(sink.size(), bounds::kChildOutputBytes);
          sink.append(buffer, std::min(room, static_cast<size_t>(n)));
          watchdog.moved(static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          open = false;
        }
      }
    }
    if (!stopped && (stopped = watchdog.look())) {
      for (ChildGroup* child : children) child->stop();
      leftover.start();
    }
  }
  // What a process that left the groups still holds open goes with the call.
  if (open) kill_pipe_holders(fd);
  for (ChildGroup* child : children) child->wait();
  return stopped;
}

}  // namespace vantrel
