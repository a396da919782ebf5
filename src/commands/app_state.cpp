#include "commands/app_state.hpp"

#include <stdexcept>
#include <utility>

namespace vantrel::commands {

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

Status AppState::set_repo_path(std::string path) {
  auto guard = path_lock_.lock();
  if (guard.poisoned()) return fail(kLockError);
  repo_path_ = std::move(path);
  return {};
}

Status AppState::clear_repo_path() {
  auto guard = path_lock_.lock();
  if (guard.poisoned()) return fail(kLockError);
  repo_path_.reset();
  return {};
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

void AppState::poison_for_test(Field field) {
  try {
    auto guard = field == Field::repo_path ? path_lock_.lock() : watcher_lock_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace vantrel::commands
