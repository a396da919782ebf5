#pragma once
// Recursive watching of a folder tree with inotify: one watch per folder, folders that appear
// (created or moved in) are watched as they come, folders that go are forgotten.
#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::commands {

// One failure of the watcher while it runs: its kind and the paths it concerns.
struct WatchError {
  std::string kind;
  std::vector<std::filesystem::path> paths;

  // The detailed form used in log lines: Error { kind: ..., paths: [...] }.
  std::string debug_text() const;
};

class RecursiveInotify {
 public:
  // "Failed to create file watcher" material: the system's text when inotify cannot start.
  static Result<std::unique_ptr<RecursiveInotify>> create();
  ~RecursiveInotify();
  RecursiveInotify(const RecursiveInotify&) = delete;
  RecursiveInotify& operator=(const RecursiveInotify&) = delete;

  // Watches `root` and every folder below it, except the folder `skip` and what lies under
  // it. Fails only when `root` itself cannot be watched; a folder below it that cannot be
  // watched (the system's watch limit, for one) is reported to `on_error`.
  Status add_tree(const std::filesystem::path& root, const std::filesystem::path& skip,
                  const std::function<void(WatchError)>& on_error);

  int fd() const { return fd_; }

  // Whether the watches may no longer stand on the folder at the root's path. When the root
  // went (deleted, moved away, or another folder stands at its path now), every watch is
  // dropped; the drain notices a deleted or moved root (and reports it as a change of the root),
  // this call also a folder put in its place. Once a folder stands at the root's path again,
  // its tree is watched afresh. True while the root is lost and at the call that watched it
  // afresh: what changed meanwhile is unknown, the whole tree counts as changed.
  bool root_unsure(const std::function<void(WatchError)>& on_error);
  const std::filesystem::path& root() const { return root_; }

  // Reads every pending notification and reports each changed path (and each error).
  // Folders that appeared are watched, and the entries already inside them reported. One
  // drain at a time: threads that call it concurrently take turns.
  void drain(const std::function<void(const std::filesystem::path&)>& on_change,
             const std::function<void(WatchError)>& on_error);

 private:
  explicit RecursiveInotify(int fd) : fd_(fd) {}
  // Adds watches under `folder`; reports the entries found when `report` is set.
  void add_below(const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path&)>* report,
                 const std::function<void(WatchError)>* on_error);
  // Watches the folders in `folder` and hands each to `found_folder`; reports every entry
  // when `report` is set, and the first failure to watch to `on_error` unless `reported`.
  void list_folder(const std::filesystem::path& folder,
                   const std::function<void(const std::filesystem::path&)>* report,
                   const std::function<void(WatchError)>* on_error, std::atomic<bool>& reported,
                   const std::function<void(std::filesystem::path)>& found_folder);
  // A folder that could not be watched: the system's error number and the text to report.
  struct AddFailure {
    int os_error;
    std::string text;
  };
  std::expected<int, AddFailure> add_one(const std::filesystem::path& folder);
  void forget_below(const std::filesystem::path& folder);
  // Drops every watch and logs, once, that the root is no longer watched.
  void lose_root();
  Status watch_tree(const std::function<void(WatchError)>& on_error);

  int fd_;
  std::filesystem::path root_;
  std::filesystem::path skip_;
  // The root's watch and the folder it was set on (device and inode), and whether it is lost.
  int root_wd_ = -1;
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  std::atomic<bool> root_lost_ = false;
  std::mutex drain_mutex_;
  std::mutex mutex_;
  std::map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
};

}  // namespace vantrel::commands
