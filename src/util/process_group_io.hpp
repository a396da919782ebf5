#pragma once
// What the processes of one process group read and write, as the kernel counts it for each
// (/proc/PID/io: every read and write, on sockets, pipes and files alike). A child's
// watchdog counts this as its progress besides what the child prints: a git that fetches
// quietly is moving, one whose helper waits on a server that trickles is not.
#include <sys/types.h>

#include <cstdint>
#include <map>

namespace vantrel {

class ProcessGroupIo {
 public:
  explicit ProcessGroupIo(pid_t group) : group_(group) {}

  // The bytes the group's processes have read and written since the last call (since each
  // process began, for one not seen before).
  uint64_t moved_since_last();

 private:
  pid_t group_;
  std::map<pid_t, uint64_t> seen_;
};

}  // namespace vantrel
