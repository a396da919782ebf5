/*
 * Starts a recursive watch on a repository folder and turns its deliveries into a page event.
 * start_watcher builds the debounced watcher with on_watch_events as its handler, starts the watch
 * and hands the watcher to a WorkingTreeWatcher. track_changes adds a second route, where raw
 * paths go to a change log that can in turn ask the watcher to flush.
 */
#include "commands/watcher/working_tree_watcher.hpp"

#include "util/log.hpp"
#include "util/path_join.hpp"

namespace vantrel::commands {
namespace fs = std::filesystem;

namespace {

// Components of a path, with empty and "." parts left out, so "a//b/./c" and "a/b/c" agree.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

bool lies_in(const fs::path& path, const std::vector<fs::path>& folder) {
  const auto parts = components(path);
  if (parts.size() < folder.size()) return false;
  return std::equal(folder.begin(), folder.end(), parts.begin());
}

}  // namespace

void on_watch_events(const WatchDelivery& delivery, const fs::path& git_dir,
                     const AppHandle& app) {
  if (const auto* error = std::get_if<WatchError>(&delivery)) {
    log::commands().warn("file watcher error: {}", error->debug_text());
    return;
  }
  const auto& batch = std::get<WatchBatch>(delivery);
  const auto git_parts = components(git_dir);
  // The first path outside git_dir emits and ends the loop; an empty batch, or one wholly inside,
  // emits nothing.
  for (const auto& path : batch) {
    if (lies_in(path, git_parts)) continue;
    log::commands().info("file watcher: emitting files-changed ({} events)", batch.size());
    if (app.emit) app.emit(kFilesChangedEvent, "null");
    return;
  }
}

WorkingTreeWatcher::~WorkingTreeWatcher() {
  // The attached function holds a raw pointer to the watcher, and the shared log may outlive this
  // object, so it is detached before watcher_ is destroyed.
  if (changes_) changes_->detach();
}

void WorkingTreeWatcher::track_changes(std::shared_ptr<git::ChangeLog> changes) {
  if (!watcher_) return;
  if (changes_) changes_->detach();
  changes_ = std::move(changes);
  // The listeners hold their own shared_ptr copies, so the log lives as long as they do. `changes`
  // must not be null.
  watcher_->listen_raw({[changes = changes_](const fs::path& path) { changes->note_change(path); },
                        [changes = changes_] { changes->note_lost(); }});
  changes_->attach([watcher = watcher_.get()] { watcher->flush(); });
}

Result<std::unique_ptr<WorkingTreeWatcher>> start_watcher(const std::string& repo_path,
                                                          const AppHandle& app) {
  // The system would list the folder named up to the NUL, while the paths below it keep
  // the rest: the same folder again at every level, without end.
  if (Status usable = check_path_text(repo_path); !usable) {
    return fail("Failed to watch directory: " + usable.error());
  }
  const fs::path root(repo_path);
  const fs::path git_dir = root / ".git";
  auto watcher = DebouncedWatcher::create(
      kWatchDebounce,
      [app, git_dir](const WatchDelivery& delivery) { on_watch_events(delivery, git_dir, app); });
  if (!watcher) return fail("Failed to create file watcher: " + watcher.error());
  if (auto ok = (*watcher)->watch_recursive(root, git_dir); !ok) {
    return fail("Failed to watch directory: " + ok.error());
  }
  return std::make_unique<WorkingTreeWatcher>(std::move(*watcher));
}

}  // namespace vantrel::commands
