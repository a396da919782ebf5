/*
 * Reports the first of the named files that has a lock file beside it; it takes no lock itself.
 */
#include "git/lock_files.hpp"

#include <filesystem>

#include "util/lock_file_text.hpp"

namespace vantrel::git {

Status no_lock_file_held(git_repository* repo, const std::vector<std::string>& files) {
  const std::filesystem::path own = git_repository_path(repo);
  const std::filesystem::path common = git_repository_commondir(repo);
  for (const auto& file : files) {
    // In a linked worktree these two are its own, while "config" is looked for in the common
    // folder.
    const bool own_folder = file == "HEAD" || file == "index";
    std::filesystem::path lock = (own_folder ? own : common) / (file + ".lock");
    std::error_code ignored;
    // The link itself is examined, so a dangling one still counts as a lock.
    if (std::filesystem::exists(std::filesystem::symlink_status(lock, ignored))) {
      return fail(existing_lock_file_text(lock.lexically_normal().string()));
    }
  }
  return {};
}

}  // namespace vantrel::git
