#pragma once
// What the processes of one process group read and write, as the kernel counts it for each
// (/proc/PID/io: every read and write, on sockets, pipes and files alike), and the processor
// time they use (/proc/PID/stat). A child's watchdog counts the bytes as its progress besides
// what the child prints, and time the group spends working rather than waiting never counts
// against a server: a git that fetches quietly or packs a large push is moving, one whose
// helper waits on a server that trickles is not.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>

namespace vantrel {

class ProcessGroupIo {
 public:
  explicit ProcessGroupIo(pid_t group) : group_(group) {}

  struct Sample {
    uint64_t bytes = 0;                 // read and written
    std::chrono::milliseconds cpu{0};   // user and system time
  };

  // What the group's processes have done since the last call (since each process began, for
  // one not seen before).
  Sample since_last();

 private:
  pid_t group_;
  std::map<pid_t, Sample> seen_;
};

}  // namespace vantrel
