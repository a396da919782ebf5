#pragma once
// The index file read on a thread of its own while a change does other work first, and then
// given to the change's handle as libgit2 would have read it there.
#include <git2.h>

#include <thread>

#include "git/lg2/handles.hpp"

namespace vantrel::git {

class IndexReadAhead {
 public:
  // Starts reading `repo`'s index file; `ahead` false: nothing starts.
  IndexReadAhead(git_repository* repo, bool ahead);
  IndexReadAhead(const IndexReadAhead&) = delete;
  IndexReadAhead& operator=(const IndexReadAhead&) = delete;

  // Waits for the read and gives the index to the handle in place of what it holds, with the
  // capabilities its configuration gives, as the handle's own first read does. libgit2 checks
  // the file against what was read (its checksum) before each checkout and reads it again
  // where someone wrote it since. Only where the handle holds no index changed in memory and
  // not written. False when nothing was read (then the handle reads the file when asked).
  bool hand_over();

 private:
  git_repository* repo_;
  lg2::Index read_;
  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace vantrel::git
