#pragma once
// How open, clone and close change the current repository and its watcher. The three hold
// the state's transition lock for their whole change, so the watched folder always follows
// the current path; the two field locks are still taken one at a time.
#include <string>

#include "commands/call.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

enum class TransitionKind { open, clone };

// After a successful open or clone of `path`: stores the path, replaces the watcher, then
// puts the path first in the recent list (outside the transition lock, waiting briefly for the
// configuration lock; its failure passed over). Opening logs a watcher that fails to start and
// fails on a poisoned watcher lock; cloning passes over both. "Lock error" when the path lock
// is poisoned (the recent list is left alone then).
Status make_current_repository(const Services& services, const std::string& path,
                               TransitionKind kind);

// A repository prepared to become current: its cache, and its watcher started ahead (already
// noting changes in the cache) or the reason it did not start.
struct PreparedRepository {
  std::shared_ptr<RepositoryCache> cache;
  Result<std::unique_ptr<WorkingTreeWatcher>> watcher;
};

// The same with what was prepared for `path`, instead of starting the watcher here.
Status make_current_repository(const Services& services, const std::string& path,
                               TransitionKind kind, PreparedRepository prepared);

// Stops the watcher, then empties the path ("Lock error" when that lock is poisoned).
Status close_current_repository(AppState& state);

}  // namespace vantrel::commands
