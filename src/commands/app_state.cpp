/*
 * Holds the open repository, its cache and its watcher for commands on several threads. Path and
 * cache are replaced together under path_lock_, while the watcher has a lock of its own. When a
 * repository is left, its commit counter is set aside, and counter_for can hand it out once if the
 * same folder is opened again. Change locks are kept in a map by folder key, so different
 * spellings of one folder share a lock.
 */
#include "commands/app_state.hpp"

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace vantrel::commands {

namespace {

// The folder as it stands on disk: links resolved, "." and ".." and doubled or trailing
// separators gone. A folder that does not exist yet keeps its written form, normalised.
std::string folder_key(const std::string& path) {
  // The error overload keeps a failed lookup from throwing. The fallback works on the text alone:
  // "/r/x/../a" becomes "/r/a" without links being resolved.
  std::error_code error;
  std::filesystem::path key = std::filesystem::weakly_canonical(path, error);
  if (error) key = std::filesystem::path(path).lexically_normal();
  // Normalising "/r/a/" can leave the last slash in place, so it is trimmed below; the root "/"
  // keeps its only character.
  std::string text = key.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

AppState::AppState() : starter_(start_watcher) {}

Result<std::string> AppState::current_repo_path() {
  auto guard = path_lock_.lock();
  if (guard.poisoned()) return fail(kLockError);
  if (!repo_path_) return fail(kNoRepositoryOpen);
  return *repo_path_;
}

Result<std::optional<std::string>> AppState::repo_path_if_any() {
  auto guard = path_lock_.lock();
  if (guard.poisoned()) return fail(kLockError);
  return repo_path_;
}

Result<std::shared_ptr<RepositoryCache>> AppState::current_repo_cache() {
  auto guard = path_lock_.lock();
  if (guard.poisoned()) return fail(kLockError);
  if (!repo_path_) return fail(kNoRepositoryOpen);
  return repo_cache_;
}

Status AppState::set_repo_path(std::string path, std::shared_ptr<RepositoryCache> cache) {
  // Built before the lock is taken, and before `path` is moved from.
  if (!cache) cache = std::make_shared<RepositoryCache>(path);
  auto guard = path_lock_.lock();
  if (guard.poisoned()) return fail(kLockError);
  // Must come before the assignments, as it reads the path and cache that are being replaced.
  keep_left_counter();
  repo_path_ = std::move(path);
  repo_cache_ = std::move(cache);
  return {};
}

Status AppState::clear_repo_path() {
  auto guard = path_lock_.lock();
  if (guard.poisoned()) return fail(kLockError);
  keep_left_counter();
  repo_path_.reset();
  repo_cache_.reset();
  return {};
}

// With no repository open this changes nothing, so closing twice keeps the counter that the first
// close set aside.
void AppState::keep_left_counter() {
  if (!repo_path_ || !repo_cache_) return;
  left_counter_ = repo_cache_->shared_counter();
  left_folder_ = folder_key(*repo_path_);
}

std::shared_ptr<git::CommitCounter> AppState::counter_for(const std::string& path) {
  const std::string folder = folder_key(path);
  auto guard = path_lock_.lock();
  if (!guard.poisoned()) {
    if (repo_path_ && repo_cache_ && folder_key(*repo_path_) == folder) {
      return repo_cache_->shared_counter();
    }
    // The exchange empties the slot whether or not the folder matches: with counts left from "/a",
    // a request for "/b" drops them, and a later reopen of "/a" starts with new ones.
    auto left = std::exchange(left_counter_, nullptr);
    if (left && left_folder_ == folder) return left;
  }
  return std::make_shared<git::CommitCounter>();
}

void AppState::stop_watcher() {
  std::unique_ptr<WorkingTreeWatcher> old;
  {
    auto guard = watcher_lock_.lock();
    if (guard.poisoned()) return;
    old = std::move(watcher_);
  }
  // Stopped outside the lock: stopping waits for the watcher's threads to leave.
}

std::unique_ptr<WorkingTreeWatcher> AppState::store_watcher(
    std::unique_ptr<WorkingTreeWatcher> watcher) {
  // Declared outside the block so that the replaced watcher is destroyed after the lock is
  // released.
  std::unique_ptr<WorkingTreeWatcher> old;
  {
    auto guard = watcher_lock_.lock();
    if (guard.poisoned()) return watcher;
    old = std::exchange(watcher_, std::move(watcher));
  }
  return nullptr;
}

bool AppState::has_watcher() {
  auto guard = watcher_lock_.lock();
  return watcher_ != nullptr;
}

std::shared_ptr<RepositoryLock> AppState::repository_lock(const std::string& path) {
  const std::string key = folder_key(path);
  std::lock_guard guard(locks_mutex_);
  // A new key gets a null pointer, filled in below under the same mutex, so two callers for one
  // folder cannot create two locks.
  auto& lock = repository_locks_[key];
  if (!lock) {
    lock = std::make_shared<RepositoryLock>();
    // close_repository_locks reaches only the locks in the map at that time, so one made later is
    // closed here.
    if (locks_closed_) lock->close();
  }
  return lock;
}

void AppState::close_repository_locks() {
  std::lock_guard guard(locks_mutex_);
  locks_closed_ = true;
  for (auto& [key, lock] : repository_locks_) lock->close();
}

void AppState::poison_for_test(Field field) {
  try {
    // The exception leaves while the guard is alive, so the guard is released during unwinding, as
    // with a holder that failed.
    auto guard = field == Field::repo_path ? path_lock_.lock() : watcher_lock_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace vantrel::commands
