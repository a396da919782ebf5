#include "git/remote/sync.hpp"

#include "git/change/checkout_in_the_way.hpp"
#include "git/remote/clone_fetch.hpp"
#include "git/change/commit.hpp"
#include "git/change/cut_change.hpp"
#include "git/lg2/handles.hpp"
#include "git/change/lock_files.hpp"
#include "git/change/merge_in_progress.hpp"
#include "git/operation_timer.hpp"
#include "git/remote/push.hpp"
#include "git/remote/remote.hpp"
#include "git/change/stash.hpp"
#include "git/change/target_attributes_checkout.hpp"
#include "git/change/write_note.hpp"
#include "git/status/status.hpp"
#include "git/change/taken_out_of_index.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/working_files.hpp"
#include "git/status/ignore_sources.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {
namespace {

constexpr const char* kNoCommits =
    "Cannot sync: repository has no commits yet. Make your first commit first.";
constexpr const char* kDetachedHead =
    "Cannot sync: HEAD is not on a branch. Switch to a branch first.";
constexpr const char* kChangesKeptInStash =
    "Your uncommitted changes could not be put back and are kept in the stash "
    "(\"Vantrel auto-stash\"); the working files show the synced version. To get them back, "
    "run `git stash pop` in the repository and resolve what it reports.";

Status libgit2_failure(int code) { return fail(git_error_text(code)); }

// What the merge step did.
struct MergeOutcome {
  bool pulled = false;
  std::vector<ConflictInfo> conflicts;
};

// Moves the branch to `target` after the working files have been brought there without
// touching untracked or ignored files. When that checkout is refused the branch stays.
Status fast_forward(git_repository* repo, const std::string& branch, const git_oid& target) {
  log::repo().info("sync: fast-forward merge");
  lg2::Commit commit;
  if (int code = git_commit_lookup(lg2::out(commit), repo, &target); code != 0) {
    return libgit2_failure(code);
  }
  if (Status incoming = incoming_ignore_files_readable(repo, commit.get()); !incoming) {
    return incoming;
  }
  git_checkout_options checkout =
      guarded_checkout_options(GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED);
  if (auto checked_out = checkout_by_target_attributes(repo, commit.get(), checkout);
      !checked_out) {
    return checked_out;
  }
  const std::string ref_name = "refs/heads/" + branch;
  lg2::Reference branch_ref;
  if (int code = git_reference_lookup(lg2::out(branch_ref), repo, ref_name.c_str()); code != 0) {
    return libgit2_failure(code);
  }
  lg2::Reference moved;
  if (int code = git_reference_set_target(lg2::out(moved), branch_ref.get(), &target,
                                          "Vantrel: fast-forward");
      code != 0) {
    return libgit2_failure(code);
  }
  if (int code = git_repository_set_head(repo, ref_name.c_str()); code != 0) {
    return libgit2_failure(code);
  }
  return {};
}

Result<MergeOutcome> three_way_merge(git_repository* repo, const std::string& branch,
                                     git_annotated_commit* incoming) {
  log::repo().info("sync: normal (3-way) merge");
  git_merge_options merge_options;
  git_merge_options_init(&merge_options, GIT_MERGE_OPTIONS_VERSION);
  // The merge writes files into the working folder: an ignored file in their way stays.
  git_checkout_options checkout =
      guarded_checkout_options(GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DONT_OVERWRITE_IGNORED);
  {
    lg2::Commit theirs;
    if (git_commit_lookup(lg2::out(theirs), repo, git_annotated_commit_id(incoming)) == 0) {
      if (Status readable = incoming_ignore_files_readable(repo, theirs.get()); !readable) {
        return fail(readable.error());
      }
    } else {
      git_error_clear();
    }
  }
  const git_annotated_commit* heads[] = {incoming};
  if (int code = git_merge(repo, heads, 1, &merge_options, &checkout); code != 0) {
    return fail("Merge failed: " + git_error_text(code));
  }
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code != 0) {
    return fail(git_error_text(code));
  }
  MergeOutcome outcome{.pulled = true};
  if (git_index_has_conflicts(index.get())) {
    auto conflicts = list_conflicts(repo);
    if (!conflicts) return fail(conflicts.error());
    outcome.conflicts = std::move(*conflicts);
    return outcome;
  }
  if (auto committed = create_commit(repo, "Merge remote-tracking branch 'origin/" + branch + "'");
      !committed) {
    return fail(committed.error());
  }
  if (int code = git_repository_state_cleanup(repo); code != 0) return fail(git_error_text(code));
  return outcome;
}

// The merge writes only files that differ between HEAD and the fetched commit: what stands in
// their way on disk refuses it before anything is written.
Status merge_way_is_clear(git_repository* repo, const git_oid& fetched) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  lg2::Commit incoming;
  lg2::Tree incoming_tree;
  lg2::Object head_tree;
  if (int code = git_commit_lookup(lg2::out(incoming), repo, &fetched); code != 0) {
    return libgit2_failure(code);
  }
  if (int code = git_commit_tree(lg2::out(incoming_tree), incoming.get()); code != 0) {
    return libgit2_failure(code);
  }
  if (int code = git_revparse_single(lg2::out(head_tree), repo, "HEAD^{tree}"); code != 0) {
    return libgit2_failure(code);
  }
  auto* head = reinterpret_cast<git_tree*>(head_tree.get());
  auto paths = paths_changed_between(repo, head, incoming_tree.get());
  if (!paths) return fail(paths.error());
  auto unsafe = unsafe_entries(*workdir, *paths, incoming_tree.get(), head);
  if (!unsafe.empty()) return fail(unsafe_entries_text(unsafe));
  return {};
}

// Merges "refs/remotes/origin/{branch}" into HEAD as far as the analysis allows.
Result<MergeOutcome> merge_fetched_branch(git_repository* repo, const std::string& branch,
                                          ChangeInProgress& change) {
  git_oid fetched;
  const std::string tracking = "refs/remotes/origin/" + branch;
  if (git_reference_name_to_id(&fetched, repo, tracking.c_str()) != 0) {
    git_error_clear();  // never pushed, or the server lacks it: nothing to merge
    return MergeOutcome{};
  }
  lg2::AnnotatedCommit incoming;
  if (int code = git_annotated_commit_lookup(lg2::out(incoming), repo, &fetched); code != 0) {
    return fail(git_error_text(code));
  }
  git_merge_analysis_t analysis;
  git_merge_preference_t preference;
  const git_annotated_commit* heads[] = {incoming.get()};
  if (int code = git_merge_analysis(&analysis, &preference, repo, heads, 1); code != 0) {
    return fail(git_error_text(code));
  }
  if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) {
    log::repo().info("sync: already up-to-date with remote");
    return MergeOutcome{};
  }
  if (auto unsafe = merge_way_is_clear(repo, fetched); !unsafe) {
    return fail("Cannot merge 'origin/" + branch + "': " + unsafe.error());
  }
  if (auto noted = change.note_target(fetched); !noted) return fail(noted.error());
  const WriteNote note(repo, {"HEAD", "index", "refs/heads/" + branch, "ORIG_HEAD", "MERGE_HEAD",
                              "MERGE_MSG", "MERGE_MODE"});
  if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
    if (auto moved = fast_forward(repo, branch, fetched); !moved) return fail(moved.error());
    return MergeOutcome{.pulled = true};
  }
  if (analysis & GIT_MERGE_ANALYSIS_NORMAL) return three_way_merge(repo, branch, incoming.get());
  return MergeOutcome{};
}

// Brings the auto-stash back through the engine's pop, which refuses a pop that would
// conflict before it writes anything: the entry then stays, the working files stay clean,
// and the note for the result says where the changes are.
std::optional<std::string> restore_stash(git_repository* repo) {
  auto popped = pop_stash(repo);
  if (!popped) {
    log::repo().warn("sync: local changes kept in the stash: {}", popped.error());
    return std::string(kChangesKeptInStash);
  }
  if (*popped == PoppedStash::index_not_restored) return std::string(kStagingNotRestored);
  return std::nullopt;
}

std::string summary(const MergeOutcome& merge, bool pulled,
                    const std::optional<std::string>& push_error) {
  if (!merge.conflicts.empty()) {
    return "Sync completed with " + std::to_string(merge.conflicts.size()) +
           " conflict(s). Please resolve them.";
  }
  if (push_error && pulled) return "Pulled changes, but push failed: " + *push_error;
  if (push_error) return "Push failed: " + *push_error;
  if (pulled) return "Sync complete: pulled and pushed successfully.";
  return "Sync complete: pushed changes (already up to date with remote).";
}

// Steps that run with the local changes stashed; any failure here rejects the sync.
Result<MergeOutcome> fetch_and_merge(git_repository* repo, const RemoteSettings& settings,
                                     ChangeInProgress& change) {
  log::repo().info("sync: creating safety snapshot");
  {
    const WriteNote note(repo, {"refs/tags/", "FETCH_HEAD", "refs/remotes/", "packed-refs"});
    (void)create_safety_tag(repo);
    log::repo().info("sync: fetching from origin");
    if (auto fetched = fetch_origin(repo, settings); !fetched) return fail(fetched.error());
  }
  auto branch = current_branch_name(repo);
  if (!branch) return fail(branch.error());
  return merge_fetched_branch(repo, *branch, change);
}

// The lock files that would stop the sync after it has stashed or moved something.
Status no_lock_file_held_for_sync(git_repository* repo) {
  std::vector<std::string> files = {"HEAD", "index", "refs/stash"};
  if (auto branch = current_branch_name(repo)) files.push_back("refs/heads/" + *branch);
  return no_lock_file_held(repo, files);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const SyncResult& result) {
  json = nlohmann::ordered_json::object();
  json["success"] = result.success;
  json["message"] = result.message;
  json["conflicts"] = result.conflicts;
  json["pulled"] = result.pulled;
  json["pushed"] = result.pushed;
  json["reconciled"] = result.reconciled ? nlohmann::ordered_json(*result.reconciled)
                                         : nlohmann::ordered_json(nullptr);
}

namespace {

// What must hold before the sync changes anything: commits, a branch, no lock file in the way,
// the remote "origin" and readable ignore files.
Status ready_to_sync(git_repository* repo) {
  {
    lg2::Reference head;
    if (git_repository_head(lg2::out(head), repo) != 0) {
      git_error_clear();
      return fail(kNoCommits);
    }
  }
  if (git_repository_head_detached(repo) == 1) return fail(kDetachedHead);
  if (auto free = no_lock_file_held_for_sync(repo); !free) {
    return fail("Cannot sync: " + free.error() + "; nothing was changed.");
  }
  // Without a server to sync with, nothing is stashed, tagged or committed.
  if (auto origin = lookup_origin(repo); !origin) return fail(origin.error());
  if (Status readable = check_ignore_sources(repo); !readable) {
    return fail("Cannot sync: " + readable.error() + "; nothing was changed.");
  }
  return {};
}

// What earlier runs left, settled before this sync's own status is read.
struct EarlierRuns {
  OpenMerge open_merge;
  EarlierAutoStash earlier_stash;
};

Result<EarlierRuns> settle_earlier_runs(git_repository* repo) {
  if (auto recovered = recover_cut_change(repo); !recovered) return fail(recovered.error());
  // A merge a conflicted sync left open, its conflicts all resolved, is concluded first (after
  // any cut change was rolled back, so that a crash's half merge is never taken for a resolution).
  auto open_merge = conclude_resolved_sync_merge(repo);
  if (!open_merge) return fail(open_merge.error());
  // An auto-stash that an earlier run left or kept: put back when it can be, else kept and
  // named in the answer while this sync goes on.
  return EarlierRuns{*open_merge, restore_earlier_auto_stash(repo)};
}

// The stashing, fetching and merging, under the marker of a change in progress.
struct MergedRun {
  bool stashed = false;
  MergeOutcome merge;
};

Result<MergedRun> stash_fetch_and_merge(git_repository* repo, const RemoteSettings& settings,
                                        const RepoStatus& status, ChangeInProgress& change) {
  MergedRun run;
  if (!status.is_clean) {
    log::repo().info("sync: stashing dirty workdir");
    auto made = auto_stash(repo);
    if (!made) return fail(made.error());
    run.stashed = *made;
    if (run.stashed) change.note_stash();
  }
  auto merge = fetch_and_merge(repo, settings, change);
  if (!merge) {
    if (!run.stashed) return fail(merge.error());
    // The sync stops here: put the changes back rather than leave them in the stash.
    auto kept = restore_stash(repo);
    return fail(kept ? merge.error() + " " + *kept : merge.error());
  }
  run.merge = std::move(*merge);
  return run;
}

// The push, unless conflicts remain; its failure is the answer's push error.
std::optional<std::string> push_unless_conflicted(git_repository* repo,
                                                  const RemoteSettings& settings,
                                                  const MergeOutcome& merge, SyncResult& result) {
  if (!merge.conflicts.empty()) return std::nullopt;
  log::repo().info("sync: pushing to origin");
  auto pushed = [&] {
    const WriteNote note(repo, {"refs/remotes/", "packed-refs"});
    return push_branch(repo, settings);
  }();
  if (pushed) {
    result.pushed = true;
    return std::nullopt;
  }
  log::repo().warn("Push failed during sync: {}", pushed.error());
  return pushed.error();
}

// The reconciliation looks for files taken out of the index that the sync brought back. A sync
// that started clean and neither stashed nor pulled left the index and the working files as
// that clean status found them: there is nothing for it to find.
bool files_may_differ(const RepoStatus& status, const MergedRun& run, const SyncResult& result) {
  return !status.is_clean || run.stashed || result.pulled || !run.merge.conflicts.empty();
}

void add_reconciliation(git_repository* repo, const std::vector<std::string>& taken_out,
                        SyncResult& result) {
  if (auto reconciled = reconcile_after_sync(repo, taken_out); !reconciled) {
    log::repo().warn("Reconciliation failed: {}", reconciled.error());
  } else if (reconciled->auto_resolved > 0 || !reconciled->needs_review.empty()) {
    result.reconciled = std::move(*reconciled);
  }
}

std::string reconciliation_note(const std::optional<ReconcileResult>& reconciled) {
  std::string note;
  if (!reconciled) return note;
  if (reconciled->auto_resolved > 0) {
    note += " Auto-resolved " + std::to_string(reconciled->auto_resolved) + " identical file(s).";
  }
  if (!reconciled->needs_review.empty()) {
    note += " " + std::to_string(reconciled->needs_review.size()) +
            " file(s) differ and need review.";
  }
  return note;
}

}  // namespace

Result<SyncResult> sync_with_remote(git_repository* repo, const RemoteSettings& settings) {
  OperationTimer timer("sync");
  log::repo().info("sync: starting");
  if (auto ready = ready_to_sync(repo); !ready) return fail(ready.error());
  auto earlier = settle_earlier_runs(repo);
  if (!earlier) return fail(earlier.error());
  auto status = get_status(repo);
  if (!status) return fail(status.error());
  log::repo().info("sync: status — clean={}, ahead={}, behind={}", status->is_clean,
                   status->ahead, status->behind);

  auto branch = current_branch_name(repo);
  if (!branch) return fail(branch.error());
  auto change = ChangeInProgress::begin(repo, "sync", *branch);
  if (!change) {
    if (is_change_under_way(change.error())) return fail(change.error());
    return fail("Cannot sync: " + change.error() + "; nothing was changed.");
  }
  // What the user took out of the index stays out: the reconciliation leaves it alone. A clean
  // status has nothing staged, so nothing taken out.
  const std::vector<std::string> taken_out =
      status->is_clean ? std::vector<std::string>{} : files_taken_out_of_index(repo);
  auto run = stash_fetch_and_merge(repo, settings, *status, *change);
  if (!run) return fail(run.error());

  SyncResult result;
  // A concluded merge brought the server's changes in as much as a merge now would.
  result.pulled = run->merge.pulled || earlier->open_merge == OpenMerge::concluded;
  const auto push_error = push_unless_conflicted(repo, settings, run->merge, result);
  std::optional<std::string> stash_note;
  if (run->stashed) stash_note = restore_stash(repo);
  if (files_may_differ(*status, *run, result)) {
    add_reconciliation(repo, taken_out, result);
  } else {
    log::repo().info("sync: the files stand as the clean status found them, nothing to reconcile");
  }

  result.message = summary(run->merge, result.pulled, push_error) +
                   reconciliation_note(result.reconciled);
  if (stash_note) result.message += " " + *stash_note;
  if (earlier->earlier_stash.note) result.message += " " + *earlier->earlier_stash.note;
  // Changes left in the stash are no success, whatever else went well.
  result.success = run->merge.conflicts.empty() && !push_error && !stash_note;
  result.conflicts = std::move(run->merge.conflicts);
  return result;
}

}  // namespace vantrel::git
