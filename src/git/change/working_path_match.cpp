/*
 * Compares disk and tree without storing anything: the path is looked at without following links,
 * its entry is looked up in the tree, and the entry's mode then decides which kind of file must be
 * there and how its blob id is computed. Whatever cannot be read yields no id, which counts as a
 * mismatch.
 */
#include "git/change/working_path_match.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "git/lg2/handles.hpp"
#include "git/working_files.hpp"

namespace vantrel::git {

namespace {

// The blob id of a symbolic link's target text.
std::optional<git_oid> link_blob_id(const std::filesystem::path& full) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(full.c_str(), target.data(), target.size());
  // readlink cuts a long target without an error, so a completely filled buffer may hold only part
  // of it and is refused.
  if (length < 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  git_oid id;
  if (git_odb_hash(&id, target.data(), static_cast<size_t>(length), GIT_OBJECT_BLOB) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

// The blob id Git would record for the regular file at `full`.
std::optional<git_oid> file_blob_id(git_repository* repo, const std::filesystem::path& full,
                                    const std::string& path) {
  git_oid id;
  // `full` says where to read, while `path` selects the attributes whose filters apply.
  if (git_repository_hashfile(&id, repo, full.c_str(), GIT_OBJECT_BLOB, path.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

bool same_id(const std::optional<git_oid>& id, const git_tree_entry* entry) {
  return id && git_oid_equal(&*id, git_tree_entry_id(entry)) != 0;
}

}  // namespace

bool working_path_matches(git_repository* repo, const std::filesystem::path& workdir,
                          const std::string& path, git_tree* tree) {
  if (linked_folder_on_the_way(workdir, path)) return false;
  const std::filesystem::path full = workdir / path;
  struct stat info {};
  const bool present = ::lstat(full.c_str(), &info) == 0;
  // ENOTDIR means a parent is not a folder, so the path is absent too. Other errors, such as
  // EACCES, leave its state unknown.
  if (!present && errno != ENOENT && errno != ENOTDIR) return false;
  lg2::TreeEntry entry;
  const bool recorded =
      tree != nullptr && git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) == 0;
  git_error_clear();
  // Absent on both sides is a match.
  if (!recorded) return !present;
  if (!present) return false;
  switch (git_tree_entry_filemode(entry.get())) {
    case GIT_FILEMODE_LINK:
      return S_ISLNK(info.st_mode) && same_id(link_blob_id(full), entry.get());
    case GIT_FILEMODE_BLOB:
    case GIT_FILEMODE_BLOB_EXECUTABLE:
      // The type is checked first, so a link or pipe is never opened for hashing. The execute bit
      // is not compared.
      return S_ISREG(info.st_mode) && same_id(file_blob_id(repo, full, path), entry.get());
    case GIT_FILEMODE_COMMIT:
      return S_ISDIR(info.st_mode);  // a checkout only makes a tracked repository's folder
    default:
      return false;
  }
}

}  // namespace vantrel::git
