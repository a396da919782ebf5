#pragma once
// The processes that still hold a pipe of the caller's: a child's leftovers that left its
// process group (a session of their own) and so are beyond a kill of the group, found by the
// pipe they kept.
#include <sys/types.h>

#include <vector>

namespace vantrel {

// The processes other than this one with a descriptor on the pipe that `fd` is an end of.
std::vector<pid_t> pipe_holders(int fd);

// Kills each of them (SIGKILL).
void kill_pipe_holders(int fd);

}  // namespace vantrel
