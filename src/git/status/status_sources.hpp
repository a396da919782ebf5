#pragma once
// What a status answer depends on besides the working files: the files inside `.git` and
// outside the working folder (configuration at every level, the ignore and attribute files
// git reads from there) and the state of each tracked repository inside the tree. A kept
// answer stands only while all of them stand as they were read.
#include <git2.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/file_stamp.hpp"

namespace vantrel::git {

struct StatusSources {
  // HEAD's name and target.
  std::string head;
  // The index, configuration (the repository's, the user's, the XDG and the system file),
  // `info/exclude`, `info/attributes`, `.gitmodules`.
  std::vector<StampedFile> files;
  // The excludes and attributes files the configuration names (or the XDG defaults), by path
  // and stamp: libgit2 remembers the paths once per handle.
  std::string outside_paths;
  std::vector<StampedFile> outside_files;
  bool operator==(const StatusSources&) const = default;
};

// The sources as they stand now. `earlier`, the last reading the caller kept: a file racy
// there keeps its content in this reading too, so that the two compare by content.
StatusSources read_status_sources(git_repository* repo, const StatusSources* earlier = nullptr);

// The excludes file libgit2 reads for `repo`: the one `core.excludesFile` names, else the XDG
// default (`git/ignore` in the XDG configuration folder).
std::filesystem::path excludes_file(git_repository* repo);

// The same for a repository yet to be made: from the global, XDG and system configuration.
std::filesystem::path default_excludes_file();

// The paths of the tracked repositories (gitlinks) the index of `repo` lists.
std::vector<std::string> index_gitlinks(git_repository* repo);

// The state (see gitlink_state) of each tracked repository the index of `repo` lists, by path.
std::map<std::string, std::string> gitlink_states(git_repository* repo);

// The state of the repository checked out at `path` (relative to the working folder) that a
// status of the outer repository reads: where its HEAD points and the stamps of its index,
// configuration and exclude file. "none" when nothing is checked out there.
std::string gitlink_state(const std::filesystem::path& workdir, const std::string& path);

}  // namespace vantrel::git
