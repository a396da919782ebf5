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

class ChildWatchdog;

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
  // Reaped by wait().
  bool ended() const { return reaped_; }
  // Whether the child has ended, without waiting and without reaping it.
  bool has_exited() const;

  // Kills the child with its whole group (nothing once it is reaped).
  void stop() const;

  // Waits for the child to end, kills what is left of its group and reaps it. Gives back its
  // exit status, -1 when a signal ended it (the signal's number in `signal`). Waiting again
  // gives the same answer.
  int wait(int* signal = nullptr);

 private:
  int pid_ = -1;
  int exit_fd_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  int signal_ = 0;
};

// The wait for output that is still coming once every child of an operation has ended or
// been killed: at most bounds::kChildOutputAfterExit, counted from start().
class LeftoverWait {
 public:
  // Starts the bound; later calls change nothing.
  void start();
  bool over() const;
  // The timeout for poll(): none before start(), else what is left of the bound.
  int poll_timeout() const;

 private:
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The shorter of two poll() timeouts, where -1 waits without end.
int shorter_poll_timeout(int a, int b);

// Reads `fd` into `sink` to its end while `children` run, under `watchdog` (added their
// groups). Each child that ends is waited for (its group killed); once all have ended, or the
// watchdog has killed them all, whatever is still coming is read for at most
// bounds::kChildOutputAfterExit, so a process outside their groups that holds the pipe cannot
// keep the caller waiting (it is killed then). Gives the watchdog's reason when it ended them.
std::optional<std::string> read_while_children_run(int fd, std::string& sink,
                                                   std::span<ChildGroup* const> children,
                                                   ChildWatchdog& watchdog);

}  // namespace vantrel
