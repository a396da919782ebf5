#pragma once
// The file rows of the last status, kept with what they were read from, so that the next
// status rescans only the folders a watcher saw change. Any change to the index, HEAD, the
// repository's configuration or its exclude file, a change at the top folder, a staged
// rename, submodules, or a watcher that may have missed something makes the next scan a full
// one.
#include <git2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "git/change_log.hpp"
#include "git/file_stamp.hpp"
#include "git/status.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// One status entry: the path it is ordered by and the rows it gives.
struct StatusEntry {
  std::string key;
  std::vector<FileChange> rows;
  bool renamed = false;
};

// The status entries below the given folders (all of them when `folders` is empty), in the
// order libgit2 lists them. "Failed to get status: {}".
Result<std::vector<StatusEntry>> scan_status_entries(git_repository* repo,
                                                     const std::vector<std::string>& folders);

// The status entries of the given literal paths (a folder's ends in a slash), or of all paths
// when there are none, read by one libgit2 scan; `show` leaves out HEAD's side when it can
// add nothing.
Result<std::vector<StatusEntry>> scan_status_paths(
    git_repository* repo, const std::vector<std::string>& paths,
    git_status_show_t show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR);

class StatusCache {
 public:
  explicit StatusCache(std::shared_ptr<ChangeLog> changes) : changes_(std::move(changes)) {}

  // The rows a full scan would give now.
  Result<std::vector<FileChange>> rows(git_repository* repo);

  // How the last call was answered, for tests: "full", "narrowed" or "kept".
  std::string last_way() const { return last_way_; }

 private:
  struct Sources {
    FileStamp index, config, exclude;
    std::string head;
    bool operator==(const Sources&) const = default;
  };
  static Sources read_sources(git_repository* repo);

  std::shared_ptr<ChangeLog> changes_;
  std::mutex mutex_;  // one scan at a time: each builds on the one before
  std::optional<Sources> sources_;
  std::vector<StatusEntry> entries_;
  std::string last_way_;
};

}  // namespace vantrel::git
