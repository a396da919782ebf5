#pragma once
// Whether the working folder has anything the status lists, as a switch asks before it
// decides on an auto-stash.
#include <git2.h>

#include <exception>
#include <optional>
#include <thread>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// A second handle of the repository `repo` holds, for work on a thread of its own: opened on
// its working folder alone (no search upwards), and given only when it found the same Git
// folder and working folder; null otherwise.
lg2::Repository same_repository_handle(git_repository* repo);

// True when the status lists nothing: no change, staged or not, no untracked file.
// "Failed to get status: {}".
Result<bool> working_folder_clean(git_repository* repo);

// The same answer, where every ignore file the status reads is checked first (see
// check_ignore_sources): "Cannot read ..." when one is unreadable, and nothing is scanned.
Result<bool> working_folder_clean_checked(git_repository* repo);

// The same answer, told on a second handle of the repository on a thread of its own from the
// moment this is made, while the caller goes on reading on `repo`. Nothing may be written to
// the repository or its working folder before the answer is taken. Where no second handle
// opens on the same Git folder and working folder, the answer is told on `repo` when asked.
// The thread is joined before this goes, answered or not.
class CleanCheckAhead {
 public:
  // `ahead` false: nothing starts; the answer is told on `repo` when asked. `check_ignore_files`:
  // the thread checks the ignore files itself before its status reads them, for a caller that
  // starts it before its own check has passed (working_folder_clean_checked).
  CleanCheckAhead(git_repository* repo, bool ahead, bool check_ignore_files = false);
  CleanCheckAhead(const CleanCheckAhead&) = delete;
  CleanCheckAhead& operator=(const CleanCheckAhead&) = delete;

  // Waits for the answer (only the first call may).
  Result<bool> answer();
  // Whether the answer was told on a handle of its own, for tests.
  bool told_ahead() const { return told_ahead_; }

 private:
  git_repository* repo_;
  lg2::Repository own_;
  std::optional<Result<bool>> answer_;
  std::exception_ptr fault_;  // a programming fault on the thread, thrown again when asked
  bool told_ahead_ = false;
  std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace vantrel::git
