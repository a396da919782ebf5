#pragma once
// The watchdog over the children of one operation with a server (a fallback git, a
// deployment's tar and ssh): what their process groups read and write, and what the caller
// read from their pipes, is their progress; the time between two looks counts as time waited
// on the server unless the groups spent at least half of it working. The operation's watch
// then says when they must end, and the caller kills their groups.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/process_group_io.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel {

class ChildWatchdog {
 public:
  // A null watch watches nothing: looks never end anything and polls never time out.
  explicit ChildWatchdog(SharedTransferWatch watch);

  void add_group(pid_t group);
  bool active() const { return watch_ != nullptr; }

  // Bytes the caller read from the children's pipes.
  void moved(std::size_t bytes);

  // How long a poll may wait before the next look, in milliseconds; -1 without a watch.
  int poll_timeout() const;

  // Counts what the groups did since the last look; the reason the operation must end once
  // the watch says so (the same reason at every later look).
  std::optional<std::string> look();

 private:
  using Clock = std::chrono::steady_clock;
  // Processes that join a group between two looks are found at the next one.
  static constexpr std::chrono::milliseconds kLookEvery{1000};

  SharedTransferWatch watch_;
  std::vector<ProcessGroupIo> groups_;
  Clock::time_point last_look_ = Clock::now();
};

}  // namespace vantrel
