#pragma once
// git's rule for what lies in an ignored folder: it is ignored too, whatever a later pattern
// says ("it is not possible to re-include a file if a parent directory of that file is
// excluded"). libgit2 lets a negated pattern (`!*/`) re-include a folder inside an ignored one
// when it reaches that folder at all (an ignored folder that holds tracked files), and then
// how a path was reached decides its answer. Status answers follow git.
#include <git2.h>

#include <string>
#include <unordered_map>

namespace vantrel::git {

class IgnoredFolders {
 public:
  explicit IgnoredFolders(git_repository* repo) : repo_(repo) {}

  // True when a folder on the way to `path` (the path itself not included) is ignored.
  bool below_ignored_folder(const std::string& path);

 private:
  bool folder_ignored(const std::string& folder);  // "a/b/", checked from the top down

  git_repository* repo_;
  std::unordered_map<std::string, bool> known_;
};

}  // namespace vantrel::git
