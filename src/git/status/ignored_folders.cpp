#include "git/status/ignored_folders.hpp"

namespace vantrel::git {

bool IgnoredFolders::below_ignored_folder(const std::string& path) {
  // A folder's own key ("dir/") names the folder itself: its last slash is not a way down.
  const std::size_t end = !path.empty() && path.back() == '/' ? path.size() - 1 : path.size();
  for (std::size_t slash = path.find('/'); slash < end; slash = path.find('/', slash + 1)) {
    if (folder_ignored(path.substr(0, slash + 1))) return true;
  }
  return false;
}

bool IgnoredFolders::folder_ignored(const std::string& folder) {
  if (auto found = known_.find(folder); found != known_.end()) return found->second;
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo_, folder.c_str()) != 0) {
    git_error_clear();
    ignored = 0;
  }
  known_.emplace(folder, ignored != 0);
  return ignored != 0;
}

}  // namespace vantrel::git
