#pragma once
// What `.gitmodules` tells of libgit2's lookup of a tracked repository by its path, read with
// libgit2's own reader. For a tracked repository that was never checked out (a plain folder
// with no `.git` in it), the lookup a status makes ends in "unmodified" whatever the settings
// say (`ignore` included), unless it fails, which fails the whole status: a file libgit2
// cannot read, a value it does not take, a path it does not take as a name. It also looks at
// another folder when the repository's name is given another path. Where none of that can
// happen, the status of such a repository is known without asking libgit2, which would
// otherwise read every submodule setting and walk HEAD's whole tree to answer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::git {

class SubmoduleLookup {
 public:
  // Nothing when libgit2 could fail to read the file or one of its settings (an unknown or
  // missing value counts as such). A missing file reads as an empty one, as in libgit2.
  static std::optional<SubmoduleLookup> read(const std::filesystem::path& workdir);

  // True when libgit2's lookup of `path` is certain to succeed and to look at the folder at
  // that very path.
  bool lands_at(std::string_view path) const;

 private:
  std::vector<std::string> moved_;  // names whose path setting names another path
};

}  // namespace vantrel::git
