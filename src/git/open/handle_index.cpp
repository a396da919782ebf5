/*
 * Detaches a handle's in-memory index once the index file's stamp differs from the caller's.
 */
#include "git/open/handle_index.hpp"

#include <git2/sys/repository.h>

#include <filesystem>

namespace vantrel::git {

FileStamp index_file_stamp(git_repository* repo) {
  return file_stamp(std::filesystem::path(git_repository_path(repo)) / "index");
}

void drop_index_if_rewritten(git_repository* repo, FileStamp& seen) {
  // Stamped before the drop, so a later rewrite still differs from `seen`.
  const FileStamp now = index_file_stamp(repo);
  if (now == seen) return;
  git_repository_set_index(repo, nullptr);
  seen = now;
}

}  // namespace vantrel::git
