/*
 * Lists index and working folder changes through libgit2 in one call, and turns an entry of such a
 * list into a path the program can handle as UTF-8 text.
 */
#include "git/status/status_list.hpp"

#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {

Result<lg2::StatusList> read_untracked_status_list(git_repository* repo) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  lg2::StatusList list;
  if (int code = git_status_list_new(lg2::out(list), repo, &options); code < 0) {
    return fail("Failed to get status: " + git_error_text(code));
  }
  return list;
}

std::optional<std::string> status_entry_path(const git_status_entry& entry) {
  // A file with nothing staged has no HEAD-to-index side, so its path comes from the working
  // folder side.
  const git_diff_delta* delta =
      entry.head_to_index != nullptr ? entry.head_to_index : entry.index_to_workdir;
  if (delta == nullptr || delta->old_file.path == nullptr) return std::nullopt;
  std::string path = delta->old_file.path;
  if (!is_valid_utf8(path)) return std::nullopt;
  return path;
}

}  // namespace vantrel::git
