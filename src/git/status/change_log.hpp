#pragma once
// The entries of a working tree that changed since the last status scan, as a watcher of
// that tree reports them. Until a watcher is attached, after any watcher error, and once the
// watcher is gone, everything counts as changed.
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace vantrel::git {

class ChangeLog {
 public:
  explicit ChangeLog(std::filesystem::path root);

  // What changed since the last take: everything, or the entries (relative paths, files or
  // folders) that were added, changed or removed.
  struct Changes {
    bool everything = true;
    std::set<std::string> paths;
  };

  // The watcher's side. attach: the watcher now reports every change below the root, and
  // `flush` delivers what the system has noted but not yet reported.
  void attach(std::function<void()> flush);
  void detach();
  void note_change(const std::filesystem::path& path);
  void note_lost();

  // The status side: delivers pending notes, then hands over what changed and starts afresh.
  Changes take();
  // Puts back what a failed scan took, so the next scan covers it.
  void give_back(const Changes& changes);

 private:
  std::filesystem::path root_;
  std::mutex flush_mutex_;  // held while flushing; never with mutex_ taken first
  std::function<void()> flush_;
  std::mutex mutex_;
  bool attached_ = false;
  bool broken_ = false;  // a watcher error: changes may have gone unseen for good
  Changes pending_;
};

}  // namespace vantrel::git
