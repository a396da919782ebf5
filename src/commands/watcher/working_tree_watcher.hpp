#pragma once
// The working-tree watcher of the open repository: it watches the repository folder and tells
// the page "files-changed" once for every settled batch that holds a change outside `.git`.
#include <filesystem>
#include <memory>
#include <string>

#include "commands/app_handle.hpp"
#include "commands/watcher/debounced_watcher.hpp"
#include "git/status/change_log.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

inline constexpr const char* kFilesChangedEvent = "files-changed";
inline constexpr std::chrono::milliseconds kWatchDebounce{400};

class WorkingTreeWatcher {
 public:
  explicit WorkingTreeWatcher(std::unique_ptr<DebouncedWatcher> watcher)
      : watcher_(std::move(watcher)) {}
  ~WorkingTreeWatcher();
  WorkingTreeWatcher(const WorkingTreeWatcher&) = delete;
  WorkingTreeWatcher& operator=(const WorkingTreeWatcher&) = delete;

  // Notes every change (and every watcher error) in `changes` from now on, until the
  // watcher stops.
  void track_changes(std::shared_ptr<git::ChangeLog> changes);

 private:
  std::unique_ptr<DebouncedWatcher> watcher_;
  std::shared_ptr<git::ChangeLog> changes_;
};

// Starts watching the folder at `repo_path`. Errors: "Failed to create file watcher: {}" and
// "Failed to watch directory: {}" with the watcher's own text.
Result<std::unique_ptr<WorkingTreeWatcher>> start_watcher(const std::string& repo_path,
                                                          const AppHandle& app);

// The watcher's handler for one delivery: a batch emits "files-changed" (payload null) when one
// of its paths lies outside `git_dir`, compared by path components; an error is logged.
void on_watch_events(const WatchDelivery& delivery, const std::filesystem::path& git_dir,
                     const AppHandle& app);

}  // namespace vantrel::commands
