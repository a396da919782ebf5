/*
 * Opens a second repository handle, kept only if its paths match the first one's, and judges
 * cleanliness from a status scan.
 */
#include "git/change/clean_check.hpp"

#include <algorithm>
#include <cstring>

#include "git/status/status_cache.hpp"

namespace vantrel::git {

namespace {

// A null matches nothing, not even another null, so a missing path refuses the handle.
bool same_text(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

lg2::Repository same_repository_handle(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return {};
  lg2::Repository own;
  if (git_repository_open_ext(lg2::out(own), workdir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) !=
      0) {
    git_error_clear();
    return {};
  }
  if (!same_text(git_repository_path(own.get()), git_repository_path(repo)) ||
      !same_text(git_repository_workdir(own.get()), workdir)) {
    return {};
  }
  return own;
}

Result<bool> working_folder_clean(git_repository* repo) {
  auto entries = scan_status_entries(repo);
  if (!entries) return fail(entries.error());
  // Entries without rows do not count as changes, and an empty list is clean.
  return std::all_of(entries->begin(), entries->end(),
                     [](const StatusEntry& entry) { return entry.rows.empty(); });
}

}  // namespace vantrel::git
