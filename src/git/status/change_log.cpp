/*
 * Collects reported paths in pending_ until take hands them over, widening to everything whenever
 * the paths alone could miss a change. flush_mutex_ guards the callback and mutex_ the rest.
 */
#include "git/status/change_log.hpp"

namespace vantrel::git {

namespace fs = std::filesystem;

ChangeLog::ChangeLog(fs::path root) : root_(root.lexically_normal()) {}

void ChangeLog::attach(std::function<void()> flush) {
  {
    std::lock_guard flushing(flush_mutex_);
    flush_ = std::move(flush);
  }
  std::lock_guard lock(mutex_);
  attached_ = true;
  pending_.everything = true;
}

void ChangeLog::detach() {
  {
    // Waits for a running flush to end, so the callback is not called once this block is done.
    std::lock_guard flushing(flush_mutex_);
    flush_ = nullptr;
  }
  std::lock_guard lock(mutex_);
  attached_ = false;
  pending_.everything = true;
}

void ChangeLog::note_change(const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root_);
  std::lock_guard lock(mutex_);
  // The top folder itself (or anything outside it) cannot be narrowed down to entries.
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    pending_.everything = true;
    return;
  }
  // Only the first element is compared, so .git/index is dropped but sub/.git/index is kept.
  if (*relative.begin() == ".git") return;  // the repository's own files are not scanned
  pending_.paths.insert(relative.generic_string());
}

void ChangeLog::note_lost() {
  std::lock_guard lock(mutex_);
  broken_ = true;
  pending_.everything = true;
}

ChangeLog::Changes ChangeLog::take() {
  {
    std::lock_guard flushing(flush_mutex_);
    // Runs before mutex_ is taken: a flush that reports through note_change would otherwise
    // deadlock.
    if (flush_) flush_();
  }
  std::lock_guard lock(mutex_);
  Changes taken = std::move(pending_);
  // Nothing resets broken_, so after a lost change every take reports everything.
  pending_ = Changes{.everything = !attached_ || broken_};
  if (!attached_ || broken_) taken.everything = true;
  return taken;
}

void ChangeLog::give_back(const Changes& changes) {
  std::lock_guard lock(mutex_);
  pending_.everything = pending_.everything || changes.everything;
  pending_.paths.insert(changes.paths.begin(), changes.paths.end());
}

}  // namespace vantrel::git
