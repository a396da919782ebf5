#pragma once
// A started child and the process group it leads (every child starts in a session of its
// own, so its process id names that group). Whatever way the caller leaves, nothing the child
// started outlives it: once the child has ended, what is left of its group is killed, and a
// child still running when its owner goes is killed with its whole group and reaped.
#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace vantrel {

class ChildGroup {
 public:
  explicit ChildGroup(int pid);
  ChildGroup(ChildGroup&& other) noexcept;
  ChildGroup& operator=(ChildGroup&&) = delete;
  ChildGroup(const ChildGroup&) = delete;
  ~ChildGroup();

  int pid() const { return pid_; }
  // Readable once the child has ended; -1 where the system offers no such descriptor.
  int exit_fd() const { return exit_fd_; }
  bool ended() const { return reaped_; }

  // Waits for the child to end, kills what is left of its group and reaps it. Gives back its
  // exit status, -1 when a signal ended it (the signal's number in `signal`). Waiting again
  // gives the same answer.
  int wait(int* signal = nullptr);

 private:
  void kill_group() const;
  int pid_ = -1;
  int exit_fd_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  int signal_ = 0;
};

// The wait for output that is still coming once every child of an operation has ended: at
// most bounds::kChildOutputAfterExit in all, counted from the first call that says so.
class LeftoverWait {
 public:
  // The timeout for poll(): none while children run, else what is left of the bound.
  int poll_timeout(bool children_ended);

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Reads `fd` into `sink` to its end while `children` run. Each child that ends is waited for
// (its group killed); once all have ended, whatever is still coming is read for at most
// bounds::kChildOutputAfterExit, so a process outside their groups that holds the pipe cannot
// keep the caller waiting.
void read_while_children_run(int fd, std::string& sink, std::span<ChildGroup* const> children);

}  // namespace vantrel
