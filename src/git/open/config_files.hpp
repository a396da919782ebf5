#pragma once
// The configuration files a repository handle reads, each with its stamp. libgit2 keeps some
// values of the configuration in the handle for the handle's whole life (core.filemode,
// core.autocrlf, core.ignorecase, core.symlinks, core.logallrefupdates and the like), so a
// handle kept between calls answers as a fresh one only while these files stand as they stood
// when it was opened. The files: the repository's own configuration and its worktree's, the
// user's (every folder of libgit2's search path), the XDG and the system file, and every file
// they include, conditionally or not (the conditions are not weighed: a file named is a file
// watched). Where a conditional include depends on the current branch, HEAD is watched too.
#include <git2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/file_stamp.hpp"

namespace vantrel::git {

class ConfigFiles {
 public:
  // The files of `repo` as they stand now, taken right after the handle was opened;
  // `opened_at` (file_clock_now_ns) was read just before the opening began. A file changed
  // within `racy_margin` of it has its content kept and compared as well.
  static ConfigFiles read(git_repository* repo, std::int64_t opened_at,
                          std::chrono::nanoseconds racy_margin = kRacyStampMargin);

  // True while every file stands as it stood when read: the same stamp, and for a file
  // changed close to the opening, the same content.
  bool unchanged() const;

  // True when some file changed so close to the opening that its stamp alone proves nothing.
  bool racy() const;

  // The stamps (and the content kept) as text: two readings with the same text read the same
  // files in the same state.
  std::string text() const;

  // The paths watched, for tests.
  std::vector<std::filesystem::path> paths() const;

 private:
  struct Watched {
    std::filesystem::path path;
    StampedFile read;
  };
  std::vector<Watched> files_;
};

// The paths a configuration file's text includes (include.path and includeIf.*.path, in order,
// unresolved); `on_branch` is set when some condition depends on the current branch.
std::vector<std::string> included_config_paths(std::string_view text, bool& on_branch);

}  // namespace vantrel::git
