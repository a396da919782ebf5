#pragma once
// The runner's way to start a child that needs what posix_spawn cannot give: a limit set in
// the child before it runs (so nothing it starts escapes the limit) and a fourth descriptor.
// Only the process runner calls this.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <expected>

namespace vantrel {

struct LimitedChild {
  std::string program;             // a path, or a name looked up on PATH
  std::vector<std::string> argv;   // argv[0] included
  std::vector<std::string> envp;   // "NAME=value"
  std::string working_dir;         // empty: the caller's
  int in = -1, out = -1, err = -1;  // -1: /dev/null
  int descriptor3 = -1;            // -1: none
  std::optional<std::size_t> address_space;
};

// Starts the child in a session of its own with the default signal dispositions; gives its
// process id or the errno of the failure (a missing program, an unusable working folder).
std::expected<pid_t, int> spawn_limited(const LimitedChild& child);

}  // namespace vantrel
