#include "git/change/clean_check.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "git/status/status_cache.hpp"

namespace vantrel::git {

namespace {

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
  return std::all_of(entries->begin(), entries->end(),
                     [](const StatusEntry& entry) { return entry.rows.empty(); });
}

Result<bool> working_folder_clean_checked(git_repository* repo) {
  auto checked = scan_checked_tree(repo, false);
  if (!checked.readable) return fail(checked.readable.error());
  if (!checked.scanned) return fail(checked.scanned.error());
  return std::all_of(checked.scanned->entries.begin(), checked.scanned->entries.end(),
                     [](const StatusEntry& entry) { return entry.rows.empty(); });
}

CleanCheckAhead::CleanCheckAhead(git_repository* repo, bool ahead, bool check_ignore_files)
    : repo_(repo) {
  if (!ahead) return;
  own_ = same_repository_handle(repo);
  if (!own_) return;
  told_ahead_ = true;
  thread_ = std::jthread([this, check_ignore_files] {
    try {
      answer_ = check_ignore_files ? working_folder_clean_checked(own_.get())
                                   : working_folder_clean(own_.get());
    } catch (...) {
      fault_ = std::current_exception();
    }
  });
}

Result<bool> CleanCheckAhead::answer() {
  if (thread_.joinable()) thread_.join();
  if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  if (!answer_) answer_ = working_folder_clean(repo_);
  return std::move(*answer_);
}

}  // namespace vantrel::git
