#pragma once
// The check of the ignore files (check_ignore_sources) told on a second handle of the
// repository on a thread of its own, while a change reads what needs no ignore file first.
#include <git2.h>

#include <exception>
#include <optional>
#include <thread>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

class IgnoreCheckAhead {
 public:
  // Starts the check; `ahead` false, or no second handle of the same Git folder and working
  // folder: nothing starts, and the check is told on `repo` when asked.
  IgnoreCheckAhead(git_repository* repo, bool ahead);
  IgnoreCheckAhead(const IgnoreCheckAhead&) = delete;
  IgnoreCheckAhead& operator=(const IgnoreCheckAhead&) = delete;

  // Waits for the answer (only the first call may). Until it is taken, nothing may ask libgit2
  // about ignored paths on `repo`, nor read the ignore files through it.
  Status answer();
  // Whether the check was told on a handle of its own, for tests.
  bool told_ahead() const { return told_ahead_; }

 private:
  git_repository* repo_;
  lg2::Repository own_;
  std::optional<Status> answer_;
  std::exception_ptr fault_;  // a programming fault on the thread, thrown again when asked
  bool told_ahead_ = false;
  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace vantrel::git
