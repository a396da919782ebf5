#pragma once
// The paths of a working tree that can give a status row, found by a few threads at once the
// way git's own status does: a tracked file whose stat data equals its index entry, older
// than the index file, is unchanged, and a tracked folder holds nothing new when every name
// in it is known to the index. A status scan limited to these paths gives the same rows as a
// scan of everything, at the cost of stating only what may have changed.
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "git/file_stamp.hpp"

namespace vantrel::git {

struct StatusCandidates {
  // Literal paths: a file's path, or a folder's with a trailing slash for all that lies below.
  // Both paths of every staged change are among them.
  std::vector<std::string> paths;
  // Something is staged: the scan compares HEAD's tree with the index too.
  bool staged = false;
  // The index file as it stood when its entries were read: the candidates hold only while it
  // stands unchanged.
  FileStamp index;
};

// The candidates, with `threads` threads comparing and listing. Nothing when the tree cannot
// be judged this way, and a full scan must decide: an unborn HEAD, a conflict, a submodule, a
// case-insensitive index, a tracked folder that is not a plain folder on disk (a link, a
// file) or a tracked file that became a folder, or any error.
std::optional<StatusCandidates> status_candidates(git_repository* repo, unsigned threads);

}  // namespace vantrel::git
