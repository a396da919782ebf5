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

namespace vantrel::git {

// What tells whether a file was replaced, rewritten or touched: where it lives, its size and
// its times to the nanosecond. A missing file has `exists` false and nothing else.
struct ConfigFileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const ConfigFileStamp&) const = default;
};

ConfigFileStamp config_file_stamp(const std::filesystem::path& file);

// The present time as file times count it, in nanoseconds.
std::int64_t file_clock_now_ns();

// A file changed this close to the opening may change again within the same tick of the file
// system's clock (two seconds on the coarsest), leaving its stamp as it was: its content is
// kept and compared as well.
inline constexpr std::chrono::nanoseconds kRacyConfigMargin = std::chrono::seconds(2);

class ConfigFiles {
 public:
  // The files of `repo` as they stand now, taken right after the handle was opened;
  // `opened_at` (file_clock_now_ns) was read just before the opening began.
  static ConfigFiles read(git_repository* repo, std::int64_t opened_at,
                          std::chrono::nanoseconds racy_margin = kRacyConfigMargin);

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
    ConfigFileStamp stamp;
    bool racy = false;
    std::string content;  // when racy: what it held just after the stamp was taken
  };
  std::vector<Watched> files_;
};

// The paths a configuration file's text includes (include.path and includeIf.*.path, in order,
// unresolved); `on_branch` is set when some condition depends on the current branch.
std::vector<std::string> included_config_paths(std::string_view text, bool& on_branch);

}  // namespace vantrel::git
