#pragma once
// The paths of a working tree that can give a status row, found by a few threads at once the
// way git's own status does: a tracked file whose stat data equals its index entry, older
// than the index file, is unchanged, and a tracked folder holds nothing new when every name
// in it is known to the index. A status scan limited to these paths gives the same rows as a
// scan of everything, at the cost of stating only what may have changed.
#include <git2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/file_stamp.hpp"
#include "git/status/ignore_file_check.hpp"

namespace vantrel::git {

// What a status answer kept for later must know of the tracked entries, besides their rows.
struct TrackedFacts {
  // Tracked repositories (gitlinks), by path: their state is read from their own HEAD and
  // index, which no watcher of the outer tree sees change.
  std::vector<std::string> gitlinks;
  // The state of each (see gitlink_state), when asked for, read before anything looked at
  // its status: one that changes later differs from it at the next status.
  std::map<std::string, std::string> gitlink_states;
  // Tracked files with more than one name (hard links), sorted, and their inodes, sorted: a
  // write through another name changes them unseen.
  std::vector<std::string> linked;
  std::vector<std::uint64_t> linked_inodes;
};

// The facts read from the index of `repo` and a look at each tracked file. Nothing when the
// index cannot be read.
std::optional<TrackedFacts> tracked_facts(git_repository* repo);

struct StatusCandidates {
  // Literal paths: a file's path, or a folder's with a trailing slash for all that lies below.
  // Both paths of every staged change are among them.
  std::vector<std::string> paths;
  // Something is staged: the scan compares HEAD's tree with the index too.
  bool staged = false;
  // The index file as it stood when its entries were read: the candidates hold only while it
  // stands unchanged.
  FileStamp index;
  // Found on the way. Every tracked repository is among the candidates but one that was
  // never checked out where libgit2 is certain to call it unmodified (see SubmoduleLookup).
  TrackedFacts facts;
  // Every folder that holds tracked files, as the walk saw it: enough for the ignore check
  // (see check_ignore_sources_seen) to do without a walk of its own.
  std::vector<SeenFolder> seen;
};

// Whether libgit2 takes the index of `repo` as case-insensitive, as it sets that from
// `core.ignorecase` when it loads the index; true when the configuration cannot be read.
bool index_ignores_case(git_repository* repo);

// The candidates, with `threads` threads comparing and listing. Nothing when the tree cannot
// be judged this way, and a full scan must decide: an unborn HEAD, a conflict, a
// case-insensitive index, a tracked folder that is not a plain folder on disk (a link, a
// file) or a tracked file that became a folder, or any error. `gitlink_states`: read the
// tracked repositories' states into the facts.
std::optional<StatusCandidates> status_candidates(git_repository* repo, unsigned threads,
                                                  bool gitlink_states = false);

}  // namespace vantrel::git
