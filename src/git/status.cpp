/*
 * Builds the status report of a repository and its JSON form. get_status takes the branch name,
 * has libgit2 compare HEAD, index and working files, and lets add_rows turn each entry into rows.
 * It then adds the distance to the upstream branch and whether "origin" exists. Only a failed scan
 * makes the whole report fail; the other parts fall back to substitute values.
 */
#include "git/status.hpp"

#include "git/lg2/handles.hpp"
#include "git/operation_timer.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

constexpr unsigned kIndexBits = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED |
                                GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED;
// No renamed bit is needed here, because get_status asks for rename detection between HEAD and
// index only.
constexpr unsigned kWorkdirBits = GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED;

std::string entry_path(const git_status_entry& entry) {
  const git_diff_delta* delta = entry.head_to_index != nullptr ? entry.head_to_index
                                                                : entry.index_to_workdir;
  if (delta == nullptr || delta->old_file.path == nullptr) return {};
  std::string path = delta->old_file.path;
  return is_valid_utf8(path) ? path : std::string();
}

// Needs at least one of kIndexBits, as "renamed" is what remains. The order matters: a file
// renamed and edited carries both bits and is reported as "modified".
const char* staged_status(unsigned bits) {
  if (bits & GIT_STATUS_INDEX_NEW) return "added";
  if (bits & GIT_STATUS_INDEX_MODIFIED) return "modified";
  if (bits & GIT_STATUS_INDEX_DELETED) return "deleted";
  return "renamed";
}

// Needs at least one of kWorkdirBits, as "deleted" is what remains.
const char* unstaged_status(unsigned bits) {
  if (bits & GIT_STATUS_WT_NEW) return "untracked";
  if (bits & GIT_STATUS_WT_MODIFIED) return "modified";
  return "deleted";
}

// A conflicted file gets a single row. Otherwise the two sides are independent: a file edited,
// staged and edited again gives one staged and one unstaged row, both "modified".
void add_rows(const git_status_entry& entry, RepoStatus& status) {
  const unsigned bits = entry.status;
  if (bits & GIT_STATUS_CONFLICTED) {
    status.files.push_back({entry_path(entry), "conflicted", false});
    status.has_conflicts = true;
    return;
  }
  if (bits & kIndexBits) status.files.push_back({entry_path(entry), staged_status(bits), true});
  if (bits & kWorkdirBits) status.files.push_back({entry_path(entry), unstaged_status(bits), false});
}

bool has_origin(git_repository* repo) {
  lg2::Remote remote;
  bool found = git_remote_lookup(lg2::out(remote), repo, "origin") == 0;
  // A missing remote is an ordinary answer, so its error must not linger for a later error text.
  git_error_clear();
  return found;
}

// Walks every commit reachable from HEAD, so the cost grows with the length of the history.
Result<std::uint64_t> count_history_of_head(git_repository* repo) {
  lg2::Revwalk walk;
  if (int code = git_revwalk_new(lg2::out(walk), repo); code < 0) return fail(git_error_text(code));
  if (int code = git_revwalk_push_head(walk.get()); code < 0) return fail(git_error_text(code));
  std::uint64_t count = 0;
  git_oid id;
  while (git_revwalk_next(&id, walk.get()) == 0) ++count;
  git_error_clear();
  return count;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const FileChange& change) {
  out = nlohmann::ordered_json::object();
  out["path"] = change.path;
  out["status"] = change.status;
  out["staged"] = change.staged;
}

void to_json(nlohmann::ordered_json& out, const RepoStatus& status) {
  out = nlohmann::ordered_json::object();
  out["branch"] = status.branch;
  // Set before the loop so that a clean tree gives an empty array rather than no "files" key.
  out["files"] = nlohmann::ordered_json::array();
  for (const auto& file : status.files) out["files"].push_back(file);
  out["ahead"] = status.ahead;
  out["behind"] = status.behind;
  out["has_conflicts"] = status.has_conflicts;
  out["is_clean"] = status.is_clean;
  out["has_remote"] = status.has_remote;
}

Result<RepoStatus> get_status(git_repository* repo) {
  OperationTimer timer("get_status");
  RepoStatus status;
  status.branch = current_branch_name(repo).value_or("(no commits)");

  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Files inside an untracked folder are listed one by one instead of as the folder. Ignored files
  // are not asked for and get no rows.
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  lg2::StatusList list;
  if (int code = git_status_list_new(lg2::out(list), repo, &options); code < 0) {
    return fail("Failed to get status: " + git_error_text(code));
  }
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    if (const git_status_entry* entry = git_status_byindex(list.get(), i)) add_rows(*entry, status);
  }

  // Failure is expected on a detached HEAD or before the first commit, and leaves both counts as
  // RepoStatus set them.
  if (auto counts = ahead_behind(repo)) {
    status.ahead = counts->ahead;
    status.behind = counts->behind;
  }
  status.has_remote = has_origin(repo);
  // Must follow the scan. Untracked files count as changes here, while unpushed commits do not.
  status.is_clean = status.files.empty();
  return status;
}

Result<AheadBehind> ahead_behind(git_repository* repo) {
  lg2::Reference head;
  if (int code = git_repository_head(lg2::out(head), repo); code < 0) return fail(git_error_text(code));
  const git_oid* head_id = git_reference_target(head.get());
  if (head_id == nullptr) return fail("No HEAD target");

  const char* shorthand = git_reference_shorthand(head.get());
  std::string name = shorthand != nullptr && is_valid_utf8(shorthand) ? shorthand : "";
  lg2::Reference branch;
  // A detached HEAD normally ends here, as its shorthand "HEAD" names no local branch. So does a
  // name that is not UTF-8, which was emptied above.
  if (int code = git_branch_lookup(lg2::out(branch), repo, name.c_str(), GIT_BRANCH_LOCAL); code < 0) {
    return fail(git_error_text(code));
  }

  lg2::Reference upstream;
  // Without an upstream the whole history counts as unpushed: 12 commits give 12 ahead and 0
  // behind.
  if (git_branch_upstream(lg2::out(upstream), branch.get()) < 0) {
    git_error_clear();
    auto ahead = count_history_of_head(repo);
    if (!ahead) return fail(ahead.error());
    return AheadBehind{*ahead, 0};
  }
  const git_oid* upstream_id = git_reference_target(upstream.get());
  if (upstream_id == nullptr) return fail("No upstream target");
  size_t ahead = 0;
  size_t behind = 0;
  // Two commits only on the branch and three only on the upstream give 2 ahead and 3 behind.
  if (int code = git_graph_ahead_behind(&ahead, &behind, repo, head_id, upstream_id); code < 0) {
    return fail(git_error_text(code));
  }
  return AheadBehind{ahead, behind};
}

// Fails before the first commit, which get_status shows as "(no commits)". A detached HEAD
// succeeds with "HEAD".
Result<std::string> current_branch_name(git_repository* repo) {
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) < 0) {
    git_error_clear();
    return fail("No HEAD found (empty repository?)");
  }
  const char* shorthand = git_reference_shorthand(head.get());
  if (shorthand == nullptr || !is_valid_utf8(shorthand)) return std::string("HEAD");
  return std::string(shorthand);
}

}  // namespace vantrel::git
