#include "git/change/index_read_ahead.hpp"

#include <git2/sys/repository.h>

#include <filesystem>
#include <string>

namespace vantrel::git {

IndexReadAhead::IndexReadAhead(git_repository* repo, bool ahead) : repo_(repo) {
  if (!ahead || git_repository_is_bare(repo) != 0) return;
  const std::string file = (std::filesystem::path(git_repository_path(repo)) / "index").string();
  thread_ = std::jthread([this, file] {
    if (git_index_open(lg2::out(read_), file.c_str()) != 0) {
      git_error_clear();
      read_.reset();
    }
  });
}

bool IndexReadAhead::hand_over() {
  if (thread_.joinable()) thread_.join();
  if (!read_) return false;
  git_repository_set_index(repo_, read_.get());
  if (git_index_set_caps(read_.get(), GIT_INDEX_CAPABILITY_FROM_OWNER) != 0) {
    // The handle reads the file itself when next asked, as without this.
    git_error_clear();
    git_repository_set_index(repo_, nullptr);
    read_.reset();
    return false;
  }
  read_.reset();  // the handle holds its own reference
  return true;
}

}  // namespace vantrel::git
