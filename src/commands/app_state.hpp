#pragma once
// The state that all commands share: the current repository's path with what is kept of that
// repository between calls, and the working-tree watcher of that repository, each behind its
// own poisonable lock, never both held at once; beside them, the change lock of each
// repository the commands work on.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/app_handle.hpp"
#include "commands/poisonable_mutex.hpp"
#include "commands/repository_cache.hpp"
#include "commands/repository_lock.hpp"
#include "commands/watcher/working_tree_watcher.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

inline constexpr const char* kLockError = "Lock error";
inline constexpr const char* kNoRepositoryOpen =
    "No repository is open. Please open a repository first.";

// Starts a watcher on a folder; the program uses start_watcher.
using WatcherStarter =
    std::function<Result<std::unique_ptr<WorkingTreeWatcher>>(const std::string&, const AppHandle&)>;

class AppState {
 public:
  AppState();

  // A copy of the current path, or "Lock error" / the no-repository text.
  Result<std::string> current_repo_path();
  // The current path or none; "Lock error" when the lock is poisoned.
  Result<std::optional<std::string>> repo_path_if_any();
  // What is kept of the current repository; the same errors as current_repo_path.
  Result<std::shared_ptr<RepositoryCache>> current_repo_cache();
  // Stores the path with a new cache for it, or `cache` when given (made for the same path);
  // "Lock error" when the lock is poisoned (nothing stored then).
  Status set_repo_path(std::string path, std::shared_ptr<RepositoryCache> cache = nullptr);
  // Empties the path; "Lock error" when the lock is poisoned.
  Status clear_repo_path();
  // The commit counts to open the repository at `path` with: the current repository's when it
  // is that folder, those of the last repository closed or switched from when it was, else
  // new ones. Counts of another folder are let go (a reopen is what they serve).
  std::shared_ptr<git::CommitCounter> counter_for(const std::string& path);

  // Stops and removes the stored watcher; does nothing when the watcher lock is poisoned.
  void stop_watcher();
  // Stores `watcher`, stopping any still stored; gives the watcher back when the lock is
  // poisoned, so the caller decides what the failure means.
  std::unique_ptr<WorkingTreeWatcher> store_watcher(std::unique_ptr<WorkingTreeWatcher> watcher);
  bool has_watcher();

  // Open, clone and close hold this while they change the path and the watcher, so the
  // watched folder always follows the current path. It is never held with a field lock.
  std::mutex& transition_mutex() { return transition_; }

  WatcherStarter& watcher_starter() { return starter_; }

  // The change lock of the repository whose working folder is `path`: one lock for one
  // folder on disk, however the path is written.
  std::shared_ptr<RepositoryLock> repository_lock(const std::string& path);
  // Drops the work that waits for a repository lock, now and later (the runtime is stopping).
  void close_repository_locks();

  // Test hook: marks a lock poisoned, as a holder that failed would.
  enum class Field { repo_path, watcher };
  void poison_for_test(Field field);

 private:
  void keep_left_counter();  // with path_lock_ held

  PoisonableMutex path_lock_;
  std::optional<std::string> repo_path_;
  std::shared_ptr<RepositoryCache> repo_cache_;
  // The counts of the repository last closed or switched from, and its folder.
  std::shared_ptr<git::CommitCounter> left_counter_;
  std::string left_folder_;
  PoisonableMutex watcher_lock_;
  std::unique_ptr<WorkingTreeWatcher> watcher_;
  std::mutex transition_;
  WatcherStarter starter_;
  std::mutex locks_mutex_;  // guards repository_locks_ and locks_closed_
  std::map<std::string, std::shared_ptr<RepositoryLock>> repository_locks_;
  bool locks_closed_ = false;
};

}  // namespace vantrel::commands
