/*
 * Turns a list of Git file names into a refusal when one of them is locked. The list can come from
 * current_branch_files, and refuse_while_locked only words the failure that no_lock_file_held
 * finds. No lock is taken here, so a pass tells only how things stood at that moment.
 */
#include "git/change/lock_files.hpp"

#include <filesystem>

#include "git/change/write_note.hpp"
#include "git/lg2/handles.hpp"
#include "util/lock_file_text.hpp"

namespace vantrel::git {

Status no_lock_file_held(git_repository* repo, const std::vector<std::string>& files) {
  const std::filesystem::path own = git_repository_path(repo);
  const std::filesystem::path common = git_repository_commondir(repo);
  bool cleared = false;
  for (const auto& file : files) {
    const bool own_folder = file == "HEAD" || file == "index";
    std::filesystem::path lock = (own_folder ? own : common) / (file + ".lock");
    std::error_code ignored;
    // The link itself is examined, so a dangling symbolic link in the lock's place counts as a
    // lock too.
    if (!std::filesystem::exists(std::filesystem::symlink_status(lock, ignored))) continue;
    // Once: it may be one that a Vantrel program killed while it wrote left behind.
    if (!cleared) {
      cleared = true;
      clear_locks_of_killed_writes(repo);
      // Checked again because the clearing may leave this lock standing; locks found later are
      // refused without another clearing.
      if (!std::filesystem::exists(std::filesystem::symlink_status(lock, ignored))) continue;
    }
    return fail(existing_lock_file_text(lock.lexically_normal().string()));
  }
  return {};
}

std::vector<std::string> current_branch_files(git_repository* repo) {
  std::vector<std::string> files = {"HEAD", "index"};
  lg2::Reference head;
  if (git_reference_lookup(lg2::out(head), repo, "HEAD") != 0) {
    git_error_clear();
    return files;
  }
  // A detached HEAD holds a commit id and names no branch, so the list stays at two.
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    if (const char* branch = git_reference_symbolic_target(head.get()); branch != nullptr) {
      files.emplace_back(branch);
    }
  }
  return files;
}

Status refuse_while_locked(git_repository* repo, std::string_view action,
                           const std::vector<std::string>& files) {
  if (auto free = no_lock_file_held(repo, files); !free) {
    return fail("Cannot " + std::string(action) + ": " + free.error() + "; nothing was changed.");
  }
  return {};
}

}  // namespace vantrel::git
