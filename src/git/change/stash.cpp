#include "git/change/stash.hpp"

#include <optional>
#include <vector>

#include "git/change/checkout_in_the_way.hpp"
#include "git/change/index_paths.hpp"
#include "git/lg2/handles.hpp"
#include "git/walk/peel.hpp"
#include "git/change/signature.hpp"
#include "git/change/stash_in_place.hpp"
#include "git/change/taken_out_of_index.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/change/write_note.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {

namespace {

constexpr std::string_view kStillInWorkingFiles = " Your changes are still in the working files.";
constexpr std::string_view kPutBack = " Your changes were put back in the working files.";
constexpr std::string_view kKeptInStash =
    " Your changes are kept in the stash (\"Vantrel auto-stash\").";

bool same_entry(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || git_oid_equal(&*a, &*b);
}

// A stash that failed after its entry was made may already have reset the working files
// (libgit2 resets them before it writes the index, so a locked index stops it there). The
// entry's tree is the working files as they were: written back without touching the index,
// which still holds what was staged. Once they are back the entry is dropped.
bool put_failed_stash_back(git_repository* repo, const git_oid& entry_id) {
  lg2::Commit entry;
  if (git_commit_lookup(lg2::out(entry), repo, &entry_id) != 0) {
    git_error_clear();
    return false;
  }
  git_checkout_options options =
      guarded_checkout_options(GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DONT_WRITE_INDEX);
  if (git_checkout_tree(repo, reinterpret_cast<const git_object*>(entry.get()), &options) != 0) {
    git_error_clear();
    return false;
  }
  if (int code = git_stash_drop(repo, 0); code != 0) {
    log::repo().warn("auto-stash: changes put back, but their stash entry stays: {}",
                     git_error_text(code));
  }
  return true;
}

// The message of the newest stash entry ("On main: Vantrel auto-stash"), if any.
std::optional<std::string> newest_stash_message(git_repository* repo) {
  std::optional<std::string> newest;
  auto first = [](size_t index, const char* message, const git_oid*, void* payload) {
    if (index == 0 && message != nullptr) {
      *static_cast<std::optional<std::string>*>(payload) = message;
    }
    return 1;  // only the newest is wanted
  };
  if (git_stash_foreach(repo, first, &newest) < 0) git_error_clear();
  return newest;
}

// Files taken out of the index that still stand in the working folder as ignored files. The
// stash records the working folder through the index and the untracked files only, so it keeps
// none of these; yet it writes HEAD's version over them, and the pop then removes them.
std::vector<std::string> ignored_files_taken_out(git_repository* repo) {
  std::vector<std::string> ignored_ones;
  auto workdir = working_folder(repo);
  if (!workdir) return ignored_ones;
  for (auto& path : files_taken_out_of_index(repo)) {
    auto full = inside_working_folder(*workdir, path);
    int ignored = 0;
    if (full && entry_exists(*full) &&
        git_ignore_path_is_ignored(&ignored, repo, path.c_str()) == 0 && ignored == 1) {
      ignored_ones.push_back(std::move(path));
    }
  }
  git_error_clear();
  return ignored_ones;
}

// libgit2's stash leaves out of the index a file taken out of it whose working copy equals
// HEAD's (its checkout has nothing to write there). The entry holds the removal; the index
// goes back to HEAD for these files too, as a stash leaves it for every other file, or no pop
// could put the entry back ("uncommitted changes exist in the index").
void finish_reset_to_head(git_repository* repo) {
  const auto taken_out = files_taken_out_of_index(repo);
  if (taken_out.empty()) return;
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) != 0) {
    git_error_clear();
    return;
  }
  auto commit = peel_to_commit(head.get());
  if (!commit) return;
  if (auto reset = reset_index_paths(repo, commit->get(), taken_out); !reset) {
    log::repo().warn("auto-stash: the index still lacks files the stash holds: {}", reset.error());
  }
}

}  // namespace

std::optional<git_oid> newest_stash_id(git_repository* repo) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "refs/stash") != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

Result<bool> auto_stash(git_repository* repo) {
  auto stasher = user_signature(repo);
  if (!stasher) return fail(stasher.error());
  // libgit2 resets the stashed files to HEAD's version through whatever stands in their way.
  auto unsafe = unsafe_for_stash(repo);
  if (!unsafe) return fail("Failed to stash: " + unsafe.error() + "." + std::string(kStillInWorkingFiles));
  if (!unsafe->empty()) {
    return fail("Failed to stash: " + unsafe_entries_text(*unsafe) + "." +
                std::string(kStillInWorkingFiles));
  }
  if (auto kept_out = ignored_files_taken_out(repo); !kept_out.empty()) {
    return fail("Failed to stash: these files are taken out of Git but still stand in the "
                "working folder, where they are ignored, and a stash would not keep them: " +
                listed_files(kept_out) + ". Commit their removal first, or stage them again.");
  }
  const auto before = newest_stash_id(repo);
  const WriteNote note(repo, stash_lock_files());
  git_oid stash_id;
  const std::string message(kAutoStashMessage);
  int code = git_stash_save(&stash_id, repo, stasher->get(), message.c_str(), GIT_STASH_DEFAULT);
  if (code == 0) {
    finish_reset_to_head(repo);
    return true;
  }
  if (code == GIT_ENOTFOUND) {
    git_error_clear();
    log::repo().info("Nothing to stash (workdir clean, index may have staged changes)");
    return false;
  }
  std::string error = "Failed to stash: " + git_error_text(code) + ".";
  const auto after = newest_stash_id(repo);
  if (same_entry(before, after)) return fail(error + std::string(kStillInWorkingFiles));
  if (put_failed_stash_back(repo, *after)) return fail(error + std::string(kPutBack));
  return fail(error + std::string(kKeptInStash));
}

namespace {

constexpr std::string_view kEarlierKept =
    "An earlier auto-stash is kept in the stash (\"Vantrel auto-stash\"): its changes conflict "
    "with the files as they are now, so it was left there. To get them back, run `git stash "
    "pop` in the repository and resolve what it reports.";

std::optional<lg2::Commit> newest_stash_entry(git_repository* repo) {
  lg2::Reference stash_ref;
  if (git_reference_lookup(lg2::out(stash_ref), repo, "refs/stash") != 0) {
    git_error_clear();
    return std::nullopt;
  }
  auto entry = peel_to_commit(stash_ref.get());
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

}  // namespace

EarlierAutoStash restore_earlier_auto_stash(git_repository* repo) {
  auto newest = newest_stash_message(repo);
  if (!newest || !newest->ends_with(kAutoStashMessage)) return {};
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE) return {};
  if (auto entry = newest_stash_entry(repo); entry && stash_already_in_place(repo, entry->get())) {
    log::repo().info("The auto-stash on top of the stash list is already in the working files; "
                     "dropping it");
    const WriteNote note(repo, stash_lock_files());
    if (int code = git_stash_drop(repo, 0); code < 0) {
      log::repo().warn("auto-stash: its entry stays: {}", git_error_text(code));
    }
    return {.put_back = true};
  }
  log::repo().info("An auto-stash left by an earlier run is on top of the stash list; putting it back");
  auto popped = pop_stash(repo);
  if (!popped) {
    log::repo().warn("auto-stash: an earlier entry stays in the stash: {}", popped.error());
    return {.note = std::string(kEarlierKept)};
  }
  if (*popped == PoppedStash::index_not_restored) {
    return {.put_back = true, .note = std::string(kStagingNotRestored)};
  }
  return {.put_back = true};
}

namespace {

constexpr std::string_view kPopWouldConflict =
    "the stashed changes conflict with the current files; they are kept in the stash";

// Whether applying the newest stash entry would leave conflicts. libgit2 writes conflict
// markers into the files and drops the entry in that case, so the only full copy of the
// user's changes would be a marked-up file; the question is answered in memory first.
Result<bool> stash_pop_would_conflict(git_repository* repo) {
  lg2::Reference stash_ref;
  if (int code = git_reference_lookup(lg2::out(stash_ref), repo, "refs/stash"); code < 0) {
    return fail(git_error_text(code));
  }
  auto stash_commit = peel_to_commit(stash_ref.get());
  if (!stash_commit) return fail(stash_commit.error());
  lg2::Commit base;
  if (int code = git_commit_parent(lg2::out(base), stash_commit->get(), 0); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Tree base_tree;
  if (int code = git_commit_tree(lg2::out(base_tree), base.get()); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Tree stash_tree;
  if (int code = git_commit_tree(lg2::out(stash_tree), stash_commit->get()); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail(git_error_text(code));
  }
  git_oid index_tree_id;
  if (int code = git_index_write_tree(&index_tree_id, index.get()); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Tree index_tree;
  if (int code = git_tree_lookup(lg2::out(index_tree), repo, &index_tree_id); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Index merged;
  if (int code = git_merge_trees(lg2::out(merged), repo, base_tree.get(), index_tree.get(),
                                 stash_tree.get(), nullptr);
      code < 0) {
    return fail(git_error_text(code));
  }
  return git_index_has_conflicts(merged.get()) != 0;
}

// What stands in the way of the files the newest stash entry changes, on disk as it is now.
Result<std::vector<std::string>> unsafe_for_pop(git_repository* repo) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  lg2::Object stash_tree;
  lg2::Object base_tree;
  lg2::Object head_tree;
  if (int code = git_revparse_single(lg2::out(stash_tree), repo, "refs/stash^{tree}"); code < 0) {
    return fail(git_error_text(code));
  }
  if (int code = git_revparse_single(lg2::out(base_tree), repo, "refs/stash^1^{tree}"); code < 0) {
    return fail(git_error_text(code));
  }
  if (git_revparse_single(lg2::out(head_tree), repo, "HEAD^{tree}") < 0) git_error_clear();
  auto* stashed = reinterpret_cast<git_tree*>(stash_tree.get());
  auto paths = paths_changed_between(repo, reinterpret_cast<git_tree*>(base_tree.get()), stashed);
  if (!paths) return fail(paths.error());
  return unsafe_entries(*workdir, *paths, stashed, reinterpret_cast<git_tree*>(head_tree.get()));
}

}  // namespace

Result<PoppedStash> pop_stash(git_repository* repo) {
  auto would_conflict = stash_pop_would_conflict(repo);
  if (!would_conflict) return fail("Failed to pop stash: " + would_conflict.error());
  if (*would_conflict) return fail("Failed to pop stash: " + std::string(kPopWouldConflict));
  auto unsafe = unsafe_for_pop(repo);
  if (!unsafe) return fail("Failed to pop stash: " + unsafe.error());
  if (!unsafe->empty()) return fail("Failed to pop stash: " + unsafe_entries_text(*unsafe));
  git_stash_apply_options options;
  git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION);
  options.checkout_options.file_open_flags = checkout_open_flags();
  options.flags = GIT_STASH_APPLY_REINSTATE_INDEX;
  PoppedStash popped = PoppedStash::as_stashed;
  const WriteNote note(repo, stash_lock_files());
  int code = git_stash_apply(repo, 0, &options);
  if (code == GIT_ECONFLICT) {
    // Refused before anything was written: either the staged part does not merge with the
    // present index, or files stand in the way. The plain apply tells which.
    git_error_clear();
    options.flags = GIT_STASH_APPLY_DEFAULT;
    code = git_stash_apply(repo, 0, &options);
    popped = PoppedStash::index_not_restored;
  }
  if (code < 0) return fail("Failed to pop stash: " + git_error_text(code));
  // Applied: a drop that fails leaves an entry whose changes are in place, which the next
  // sync or switch recognises and drops.
  if (int dropped = git_stash_drop(repo, 0); dropped < 0) {
    log::repo().warn("stash: changes put back, but their entry stays: {}", git_error_text(dropped));
  }
  return popped;
}

std::string safety_tag_name(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  return std::string("safety/") + stamp;
}

Result<std::string> create_safety_tag(git_repository* repo) {
  lg2::Reference head;
  if (int code = git_repository_head(lg2::out(head), repo); code < 0) {
    return fail(git_error_text(code));
  }
  auto commit = peel_to_commit(head.get());
  if (!commit) return fail(commit.error());
  const std::string name = safety_tag_name(std::time(nullptr));
  auto tagger = tagger_signature(repo);
  if (!tagger) return fail(tagger.error());
  git_oid tag_id;
  const std::string message(kSafetySnapshotMessage);
  if (int code = git_tag_create(&tag_id, repo, name.c_str(),
                                reinterpret_cast<const git_object*>(commit->get()), tagger->get(),
                                message.c_str(), 0);
      code < 0) {
    return fail("Failed to create safety tag: " + git_error_text(code));
  }
  return name;
}

}  // namespace vantrel::git
