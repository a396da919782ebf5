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
  if (pid_ > 0 && !reaped_) {
    // Still running: the owner is leaving without it.
    kill_group();
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (exit_fd_ >= 0) ::close(exit_fd_);
}

void ChildGroup::kill_group() const {
  // Only while the child is not yet reaped: its process id, and so its group's, is still its
  // own and cannot name anyone else's group.
  ::kill(-pid_, SIGKILL);
}

int ChildGroup::wait(int* signal) {
  if (pid_ > 0 && !reaped_) {
    siginfo_t info{};
    // Waits without reaping, so that the group can be killed while its number is still ours.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    kill_group();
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

int LeftoverWait::poll_timeout(bool children_ended) {
  using Clock = std::chrono::steady_clock;
  if (!children_ended) return -1;
  if (!deadline_) deadline_ = Clock::now() + bounds::kChildOutputAfterExit;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void read_while_children_run(int fd, std::string& sink, std::span<ChildGroup* const> children) {
  char buffer[16384];
  LeftoverWait leftover;
  bool open = true;
  while (open) {
    std::vector<pollfd> fds{{fd, POLLIN, 0}};
    bool all_ended = true;
    for (ChildGroup* child : children) {
      if (child->ended()) continue;
      all_ended = false;
      if (child->exit_fd() >= 0) fds.push_back({child->exit_fd(), POLLIN, 0});
    }
    const int ready = ::poll(fds.data(), fds.size(), leftover.poll_timeout(all_ended));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // nothing more within the bound, or poll itself failed
    for (ChildGroup* child : children) {
      if (child->ended() || child->exit_fd() < 0) continue;
      for (const pollfd& entry : fds) {
        if (entry.fd == child->exit_fd() && entry.revents != 0) child->wait();
      }
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      open = false;
    }
  }
  for (ChildGroup* child : children) child->wait();
}

}  // namespace vantrel
