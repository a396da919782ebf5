#pragma once
// The file rows of the last status, kept with everything they were read from, so that the
// next status rescans only the entries a watcher saw change. The answer is always the one a
// whole scan would give now; where it cannot be told that way, the scan is a whole one:
//  - any change to a source of the answer outside the working files (the index, HEAD,
//    configuration at any level, the exclude and attribute files, `.gitmodules`),
//  - an ignore or attribute file changed at the top folder (it can change any row),
//  - a staged rename, a case-insensitive index,
//  - a file with several names (hard links) that was not one at the last whole scan,
//  - a watcher that may have missed something.
// An ignore or attribute file changed below the top rescans its folder; a change inside a
// tracked or untracked repository in the tree rescans that repository's entry, and so does a
// change of a tracked repository's own HEAD, index or configuration (read on every status,
// as no watcher of the outer tree sees them); tracked files with several names are rescanned
// every time.
#include <git2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/status/change_log.hpp"
#include "util/file_stamp.hpp"
#include "git/status/status.hpp"
#include "git/status/status_candidates.hpp"
#include "git/status/status_sources.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// One status entry: the path it is ordered by and the rows it gives.
struct StatusEntry {
  std::string key;
  std::vector<FileChange> rows;
  bool renamed = false;
};

// All status entries in the order libgit2 lists them, the facts a kept answer needs (when
// asked for and readable) and the way taken: "candidates" (only the paths that may have
// changed, as told by a comparison of stat data with the index, against an index holding only
// their entries), "candidates, whole index" (the same against the whole index) or "whole".
struct WholeScan {
  std::vector<StatusEntry> entries;
  std::optional<TrackedFacts> facts;
  std::string way;
};
Result<WholeScan> scan_whole_tree(git_repository* repo, bool with_facts);

// A whole scan whose ignore files are checked before libgit2 reads any of them: the check's
// answer is check_ignore_sources's, taken on the scan's own walk where that walk lists every
// folder holding tracked files, by the whole check where it does not. Nothing is scanned
// when a file is unreadable.
struct CheckedScan {
  Status readable;            // the ignore check's answer
  Result<WholeScan> scanned;  // the scan's, when the check passed
  // How the ignore files were checked: "with the scan" or "whole".
  std::string ignore_check;
};
CheckedScan scan_checked_tree(git_repository* repo, bool with_facts);

// The entries of the candidates' paths, scanned against an index in memory that holds only
// what those paths reach (see candidate_index), or against the handle's whole index when
// that cannot be built; `own_index` tells which.
Result<std::vector<StatusEntry>> scan_candidates(git_repository* repo,
                                                 const StatusCandidates& candidates,
                                                 git_status_show_t show, bool& own_index);

// The entries of a whole scan. "Failed to get status: {}".
Result<std::vector<StatusEntry>> scan_status_entries(git_repository* repo);

// The status entries of the given literal paths (a folder's ends in a slash), or of all paths
// when there are none, read by one libgit2 scan; `show` leaves out HEAD's side when it can
// add nothing.
Result<std::vector<StatusEntry>> scan_status_paths(
    git_repository* repo, const std::vector<std::string>& paths,
    git_status_show_t show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR);

class StatusCache {
 public:
  explicit StatusCache(std::shared_ptr<ChangeLog> changes) : changes_(std::move(changes)) {}

  // The rows a whole scan would give now. `settings`: the state of the configuration `repo`
  // holds (libgit2 keeps some of its values for a handle's life); rows kept from a handle
  // holding another state are not built on.
  Result<std::vector<FileChange>> rows(git_repository* repo, std::string_view settings = {});

  // How the last call was answered, for tests: "whole" or "candidates" (a whole scan, see
  // WholeScan), "narrowed" (only what changed was rescanned) or "kept".
  std::string last_way() const { return last_way_; }
  // How far the last call checked the ignore files before libgit2 read them: "whole",
  // "with the scan" (everything, on the whole scan's own walk; see scan_checked_tree),
  // "narrowed" (the rescanned paths only) or "none" (nothing rescanned).
  std::string last_ignore_check() const { return last_ignore_check_; }

 private:
  // The paths to rescan for the noted changes, outermost only; nothing when only a whole
  // scan can tell.
  std::optional<std::vector<std::string>> narrowed_paths(git_repository* repo,
                                                         const ChangeLog::Changes& changes);
  Result<std::vector<StatusEntry>> rescan(git_repository* repo,
                                          const std::vector<std::string>& paths);
  void forget_attribute_files(git_repository* repo, const StatusSources& sources);

  std::shared_ptr<ChangeLog> changes_;
  std::mutex mutex_;  // one scan at a time: each builds on the one before
  std::optional<StatusSources> sources_;
  std::string settings_;
  std::optional<TrackedFacts> facts_;
  std::map<std::string, std::string> gitlink_states_;
  std::vector<StatusEntry> entries_;
  // The outside ignore and attribute files (paths and stamps) each handle was last used with.
  std::unordered_map<git_repository*, std::string> attribute_files_;
  std::string last_way_;
  std::string last_ignore_check_;
};

}  // namespace vantrel::git
