/*
 * Runs the ignore file check on a second repository handle and its own thread when it can;
 * answer() joins that thread, or runs the check itself on the caller's handle.
 */
#include "git/change/ignore_check_ahead.hpp"

#include <utility>

#include "git/change/clean_check.hpp"
#include "git/status/ignore_sources.hpp"

namespace vantrel::git {

IgnoreCheckAhead::IgnoreCheckAhead(git_repository* repo, bool ahead) : repo_(repo) {
  if (!ahead) return;
  own_ = same_repository_handle(repo);
  if (!own_) return;
  told_ahead_ = true;
  thread_ = std::jthread([this] {
    // An exception leaving the thread's function would end the program, so it is carried over to
    // answer().
    try {
      answer_ = check_ignore_sources(own_.get());
    } catch (...) {
      fault_ = std::current_exception();
    }
  });
}

Status IgnoreCheckAhead::answer() {
  // Joining comes first: the thread writes fault_ and answer_ without a lock.
  if (thread_.joinable()) thread_.join();
  if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  if (!answer_) answer_ = check_ignore_sources(repo_);
  return std::move(*answer_);
}

}  // namespace vantrel::git
