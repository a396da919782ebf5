#include "git/change/branches.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "git/store/branch_ref_names.hpp"
#include "git/change/branch_iteration.hpp"
#include "git/store/index_file.hpp"
#include "git/change/target_attributes_checkout.hpp"
#include "git/change/checkout_in_the_way.hpp"
#include "git/change/clean_check.hpp"
#include "git/change/cut_change.hpp"
#include "git/lg2/handles.hpp"
#include "git/change/lock_files.hpp"
#include "git/walk/peel.hpp"
#include "git/change/stash.hpp"
#include "git/change/write_note.hpp"
#include "git/status/status.hpp"
#include "git/status/ignore_sources.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace vantrel::git {

void to_json(nlohmann::ordered_json& json, const BranchEntry& branch) {
  json = nlohmann::ordered_json{
      {"name", branch.name}, {"is_current", branch.is_current}, {"is_remote", branch.is_remote}};
}

void write_json(JsonWriter& out, const std::vector<BranchEntry>& branches) {
  out.expect(branches.size() * 64);
  out.begin_array();
  for (const BranchEntry& branch : branches) {
    out.begin_object();
    out.member("name", branch.name);
    out.member("is_current", branch.is_current);
    out.member("is_remote", branch.is_remote);
    out.end_object();
  }
  out.end_array();
}

namespace {

constexpr std::string_view kKeptInStash =
    ". Your uncommitted changes are kept in the stash (\"Vantrel auto-stash\").";

// `baseline`: the tree the working files show now, when that is not HEAD's. `only`: the paths
// the checkout is limited to (all when null).
Status checkout_commit_safely(git_repository* repo, git_commit* commit,
                              git_tree* baseline = nullptr,
                              const std::vector<std::string>* only = nullptr) {
  // Never overwrites a local change.
  git_checkout_options options = guarded_checkout_options(GIT_CHECKOUT_SAFE);
  options.baseline = baseline;
  std::vector<char*> specs;
  if (only != nullptr) limit_checkout_to(options, *only, specs);
  return checkout_by_target_attributes(repo, commit, options);
}

// True when the index file holds only plain entries (no conflict, nothing added with intent,
// no skip-worktree entry), read by our own reader; false when it cannot tell.
bool plain_index(git_repository* repo) {
  auto index = read_index_file(std::filesystem::path(git_repository_path(repo)) / "index", false);
  return index && index->plain;
}

// The working files went to `target` but HEAD could not follow: they go back to HEAD's
// commit, so HEAD and the files agree again. False when that fails too.
bool checkout_back_to_head(git_repository* repo, git_commit* target) {
  lg2::Reference head;
  lg2::Tree target_tree;
  if (git_repository_head(lg2::out(head), repo) != 0 ||
      git_commit_tree(lg2::out(target_tree), target) != 0) {
    git_error_clear();
    return false;
  }
  auto head_commit = peel_to_commit(head.get());
  if (!head_commit) return false;
  if (auto back = checkout_commit_safely(repo, head_commit->get(), target_tree.get()); !back) {
    log::repo().warn("switch: could not bring the working files back to HEAD: {}", back.error());
    return false;
  }
  return true;
}

std::string refusal_text(const std::string& name, const std::vector<std::string>& in_the_way) {
  return "Cannot switch to '" + name +
         "': your local changes to the following files would be overwritten by checkout: " +
         listed_files(in_the_way) + ". Commit or discard them first";
}

// Git's rule for a switch: local changes are carried to the target only where the target
// leaves the file as HEAD has it; an untracked file is never overwritten.
Status carry_check(git_repository* repo, const std::string& name, git_commit* target,
                   const SwitchTrees& trees, CheckoutReach reach, CheckoutReach* taken) {
  auto in_the_way = files_in_the_way(repo, target, trees, reach, taken);
  if (!in_the_way) return fail("Failed to checkout '" + name + "': " + in_the_way.error());
  if (in_the_way->empty()) return {};
  return fail(refusal_text(name, *in_the_way));
}

// Where the switch is headed: the local branch's commit, or origin's commit to create the
// local branch at.
struct SwitchTarget {
  lg2::Commit commit;
  bool exists_locally = false;
};

std::string shown_name(const std::string& name) { return name.substr(0, name.find('\0')); }

Result<SwitchTarget> resolve_switch_target(git_repository* repo, const std::string& name) {
  const std::string not_found = "Branch '" + shown_name(name) + "' not found: ";
  if (name.find('\0') != std::string::npos) return fail(not_found + std::string(kNulByteMessage));
  int valid = 0;
  if (git_branch_name_is_valid(&valid, name.c_str()) < 0 || valid == 0) {
    git_error_clear();
    return fail(not_found + format_git_error("'" + name + "' is not a valid branch name",
                                             GIT_ERROR_REFERENCE, GIT_EINVALIDSPEC));
  }
  // By reference name only, never as a revision: "main~1" names no branch.
  lg2::Reference local;
  int local_code = git_reference_lookup(lg2::out(local), repo, ("refs/heads/" + name).c_str());
  if (local_code == 0) {
    auto commit = peel_to_commit(local.get());
    if (!commit) return fail(not_found + commit.error());
    return SwitchTarget{std::move(*commit), true};
  }
  const std::string local_error = git_error_text(local_code);
  lg2::Reference remote;
  if (git_reference_lookup(lg2::out(remote), repo, ("refs/remotes/origin/" + name).c_str()) == 0) {
    if (auto commit = peel_to_commit(remote.get())) return SwitchTarget{std::move(*commit), false};
  }
  git_error_clear();
  return fail(not_found + local_error);
}

}  // namespace

namespace {

// The rows of the branch list in the making: names that are not UTF-8 are emptied, the
// current branch marked, remotes' symbolic HEADs left out.
class BranchRows {
 public:
  explicit BranchRows(git_repository* repo) : current_(current_branch_name(repo)) {}

  void local(std::string name) {
    if (!is_valid_utf8(name)) name.clear();
    const bool is_current = current_ && name == *current_;
    rows_.push_back(BranchEntry{std::move(name), is_current, false});
  }
  void remote(std::string name) {
    if (!is_valid_utf8(name)) name.clear();
    if (name.size() > 4 && name.ends_with("/HEAD")) return;
    rows_.push_back(BranchEntry{std::move(name), false, true});
  }
  std::vector<BranchEntry> take() { return std::move(rows_); }

 private:
  Result<std::string> current_;
  std::vector<BranchEntry> rows_;
};

}  // namespace

Result<std::vector<BranchEntry>> list_branches(git_repository* repo, BranchListRoute* route) {
  if (auto read = read_branch_ref_names(repo)) {
    if (route != nullptr) *route = BranchListRoute::read;
    BranchRows rows(repo);
    for (auto& name : read->local) rows.local(std::move(name));
    for (auto& name : read->remote) rows.remote(std::move(name));
    return rows.take();
  }
  if (route != nullptr) *route = BranchListRoute::iterated;
  return list_branches_iterated(repo);
}

Result<std::vector<BranchEntry>> list_branches_iterated(git_repository* repo) {
  BranchRows rows(repo);
  lg2::BranchIterator locals;
  if (git_branch_iterator_new(lg2::out(locals), repo, GIT_BRANCH_LOCAL) < 0) {
    git_error_clear();
    return rows.take();
  }
  auto local_names = iterated_branch_names(repo, locals, GIT_BRANCH_LOCAL);
  if (!local_names) return fail(local_names.error());
  for (auto& name : *local_names) rows.local(std::move(name));

  lg2::BranchIterator remotes;
  if (int code = git_branch_iterator_new(lg2::out(remotes), repo, GIT_BRANCH_REMOTE); code < 0) {
    return fail("Failed to list remote branches: " + git_error_text(code));
  }
  auto remote_names = iterated_branch_names(repo, remotes, GIT_BRANCH_REMOTE);
  if (!remote_names) return fail(remote_names.error());
  for (auto& name : *remote_names) rows.remote(std::move(name));
  return rows.take();
}

namespace {

// No lock file stands in the way of what the switch writes (its own local branch too, when
// it is to be created from origin's).
Status switch_locks_free(git_repository* repo, const std::string& name,
                         const SwitchTarget& target) {
  std::vector<std::string> locks = {"HEAD", "index", "refs/stash"};
  if (!target.exists_locally) locks.push_back("refs/heads/" + name);
  if (auto free = no_lock_file_held(repo, locks); !free) {
    return fail("Cannot switch to '" + name + "': " + free.error() + "; nothing was changed.");
  }
  return {};
}

// What the switch has read and put back before it writes anything of its own.
struct SwitchGroundwork {
  SwitchTrees trees;
  EarlierAutoStash earlier;
};

// The reads before the switch's first write: the ignore files checked, a cut change or an
// earlier auto-stash put back, and what differs between HEAD's tree and the target's.
Result<SwitchGroundwork> read_before_writing(git_repository* repo, const std::string& name,
                                             const SwitchTarget& target) {
  if (Status readable = check_ignore_sources(repo); !readable) {
    return fail("Cannot switch to '" + name + "': " + readable.error() + "; nothing was changed.");
  }
  auto recovered = recover_cut_change(repo);
  if (!recovered) return fail(recovered.error());
  // An auto-stash that an earlier run left or kept: put back when it can be; one that cannot
  // stays in the stash, where the sync that kept it said it is, and the switch goes on.
  SwitchGroundwork work;
  work.earlier = restore_earlier_auto_stash(repo);
  if (work.earlier.note) log::repo().warn("switch: {}", *work.earlier.note);
  // HEAD stays where it is until the checkout: the trees and what differs are worked out once.
  auto trees = switch_trees(repo, target.commit.get());
  if (!trees) return fail("Failed to checkout '" + name + "': " + trees.error());
  if (Status incoming = check_incoming_ignore_files(repo, trees->target.get(), trees->changed);
      !incoming) {
    return fail("Cannot switch to '" + name + "': " + incoming.error() + "; nothing was changed.");
  }
  work.trees = std::move(*trees);
  return work;
}

// A failure after the auto-stash: the changes are put back where nothing has moved yet, and the
// answer says where they are when they cannot be.
std::string after_stash(git_repository* repo, bool stashed, std::string error,
                        bool nothing_moved) {
  if (stashed && !(nothing_moved && pop_stash(repo))) error += kKeptInStash;
  return error;
}

// The local branch made at origin's commit, following origin's branch (a failure to set that
// leaves it without upstream).
Status create_from_origin(git_repository* repo, const std::string& name,
                          const SwitchTarget& target) {
  lg2::Reference created;
  if (int code = git_branch_create(lg2::out(created), repo, name.c_str(), target.commit.get(), 0);
      code < 0) {
    return fail("Failed to create local branch '" + name + "': " + git_error_text(code));
  }
  if (git_branch_set_upstream(created.get(), ("origin/" + name).c_str()) < 0) git_error_clear();
  return {};
}

// The look for files in the way, then, where it finds none, the marker and the auto-stash.
// Whether changes were stashed.
Result<bool> look_then_stash(git_repository* repo, const std::string& name,
                             const SwitchTarget& target, const SwitchGroundwork& work,
                             CheckoutReach reach, std::optional<ChangeInProgress>& change,
                             SwitchRoute& route) {
  if (auto carried = carry_check(repo, name, target.commit.get(), work.trees, reach, &route.look);
      !carried) {
    if (!work.earlier.put_back) return fail(carried.error() + "; nothing was changed.");
    return fail(carried.error() +
                ". The changes that an earlier, stopped run left in the stash are back in the "
                "working files.");
  }
  auto is_clean = working_folder_clean(repo);
  if (!is_clean) return fail(is_clean.error());
  auto begun = ChangeInProgress::begin(repo, "switch", name);
  if (!begun) {
    if (is_change_under_way(begun.error())) return fail(begun.error());
    return fail("Cannot switch to '" + name + "': " + begun.error() + "; nothing was changed.");
  }
  change.emplace(std::move(*begun));
  if (*is_clean) return false;
  auto made = auto_stash(repo);
  if (!made) return fail(made.error());
  if (*made) change->note_stash();
  return *made;
}

// The steps in turn: the look, the auto-stash, the local branch where it is new, and the
// checkout. Whether changes were stashed.
Result<bool> stash_and_check_out(git_repository* repo, const std::string& name,
                                 const SwitchTarget& target, const SwitchGroundwork& work,
                                 CheckoutReach reach, std::optional<ChangeInProgress>& change,
                                 SwitchRoute& route) {
  auto stashed = look_then_stash(repo, name, target, work, reach, change, route);
  if (!stashed) return stashed;
  auto fail_after_stash = [&](const std::string& error) {
    return fail(after_stash(repo, *stashed, error, true));
  };
  const WriteNote note(repo, {"HEAD", "index", "refs/heads/" + name});
  if (!target.exists_locally) {
    if (auto created = create_from_origin(repo, name, target); !created) {
      return fail_after_stash(created.error());
    }
  }
  if (auto noted = change->note_target(*git_commit_id(target.commit.get())); !noted) {
    return fail_after_stash("Failed to checkout '" + name + "': " + noted.error());
  }
  // The stash changed the working files: how far the checkout may reach is told afresh.
  // Without one they are as the look found them, and the look's reach stands.
  auto usable =
      *stashed ? usable_reach(repo, work.trees, reach) : Result<CheckoutReach>(route.look);
  if (!usable) return fail_after_stash("Failed to checkout '" + name + "': " + usable.error());
  route.checkout = *usable;
  const bool narrowed = *usable == CheckoutReach::changed_paths;
  if (auto checked_out = checkout_commit_safely(repo, target.commit.get(), nullptr,
                                                narrowed ? &work.trees.changed : nullptr);
      !checked_out) {
    return fail_after_stash("Failed to checkout '" + name + "': " + checked_out.error());
  }
  return stashed;
}

// HEAD to the branch whose files are checked out, then the stashed changes back.
Result<bool> move_head_and_pop(git_repository* repo, const std::string& name,
                               const SwitchTarget& target, bool stashed) {
  std::optional<WriteNote> note(std::in_place, repo, std::vector<std::string>{"HEAD", "index"});
  if (int code = git_repository_set_head(repo, ("refs/heads/" + name).c_str()); code < 0) {
    std::string error = "Failed to set HEAD to '" + name + "': " + git_error_text(code);
    // The working files already show the new branch: back to HEAD's first, then the stash.
    const bool back = checkout_back_to_head(repo, target.commit.get());
    return fail(after_stash(repo, stashed, std::move(error), back));
  }
  note.reset();
  if (!stashed) return false;
  // The switch happened, but a success answer would hide the changes in the stash.
  auto popped = pop_stash(repo);
  if (!popped) {
    log::repo().warn("switch: local changes kept in the stash: {}", popped.error());
    return fail("Switched to '" + name + "', but your uncommitted changes could not be put back (" +
                popped.error() + ")" + std::string(kKeptInStash) +
                " To get them back, run `git stash pop` in the repository and resolve what it "
                "reports.");
  }
  if (*popped == PoppedStash::index_not_restored) {
    log::repo().warn("switch: {}", kStagingNotRestored);
  }
  return true;
}

Result<bool> switch_to_branch_reaching(git_repository* repo, const std::string& name,
                                       CheckoutReach reach, SwitchRoute& route) {
  auto target = resolve_switch_target(repo, name);
  if (!target) return fail(target.error());
  if (auto free = switch_locks_free(repo, name, *target); !free) return fail(free.error());
  // From here until the auto-stash nothing is written but what a cut change or an earlier
  // auto-stash puts back.
  auto work = read_before_writing(repo, name, *target);
  if (!work) return fail(work.error());
  std::optional<ChangeInProgress> change;  // its marker stays until the switch has ended
  auto stashed = stash_and_check_out(repo, name, *target, *work, reach, change, route);
  if (!stashed) return fail(stashed.error());
  return move_head_and_pop(repo, name, *target, *stashed);
}

}  // namespace

Result<bool> switch_to_branch(git_repository* repo, const std::string& name, CheckoutReach reach,
                              SwitchRoute* route) {
  SwitchRoute taken;
  auto answer = switch_to_branch_reaching(repo, name, reach, taken);
  if (route != nullptr) *route = taken;
  return answer;
}

Status create_and_switch_branch(git_repository* repo, const std::string& name,
                                CheckoutReach reach) {
  lg2::Reference head;
  if (int code = git_repository_head(lg2::out(head), repo); code < 0) {
    return fail("Failed to get HEAD: " + git_error_text(code));
  }
  auto commit = peel_to_commit(head.get());
  if (!commit) return fail("Failed to get HEAD commit: " + commit.error());
  if (name.find('\0') != std::string::npos) {
    return fail("Failed to create branch '" + shown_name(name) + "': " +
                std::string(kNulByteMessage));
  }
  if (auto free = no_lock_file_held(repo, {"HEAD", "index"}); !free) {
    return fail("Cannot create branch '" + name + "': " + free.error() + "; nothing was changed.");
  }
  // Only a checkout reads the ignore files: where one is to run, they are checked first.
  const bool checks_out = reach != CheckoutReach::changed_paths || !plain_index(repo);
  if (checks_out) {
    if (Status readable = check_ignore_sources(repo); !readable) {
      return fail("Cannot create branch '" + name + "': " + readable.error() +
                  "; nothing was changed.");
    }
  }
  // Made from HEAD by that name, so that its reflog says "Created from HEAD" as git's does.
  lg2::AnnotatedCommit from;
  if (int code = git_annotated_commit_from_revspec(lg2::out(from), repo, "HEAD"); code < 0) {
    return fail("Failed to get HEAD commit: " + git_error_text(code));
  }
  lg2::Reference branch;
  if (int code = git_branch_create_from_annotated(lg2::out(branch), repo, name.c_str(), from.get(), 0);
      code < 0) {
    return fail("Failed to create branch '" + name + "': " + git_error_text(code));
  }
  auto target = peel_to_commit(branch.get());
  if (!target) return fail(target.error());
  // The branch starts at the commit HEAD names: a checkout would change no file and no entry
  // of the index, so only HEAD moves, as git moves it for a new branch at HEAD. Should HEAD
  // have moved meanwhile, the files follow the branch's commit as before.
  // An index holding a conflict (which the checkout refuses) or an entry of another kind
  // takes the checkout.
  git_oid head_now{};
  const bool head_only =
      reach == CheckoutReach::changed_paths &&
      git_reference_name_to_id(&head_now, repo, "HEAD") == 0 &&
      git_oid_equal(&head_now, git_commit_id(target->get())) != 0 && plain_index(repo);
  git_error_clear();
  if (!head_only) {
    if (Status readable = checks_out ? Status{} : check_ignore_sources(repo); !readable) {
      return fail("Failed to checkout: " + readable.error());
    }
    if (auto checked_out = checkout_commit_safely(repo, target->get()); !checked_out) {
      return fail("Failed to checkout: " + checked_out.error());
    }
  }
  if (int code = git_repository_set_head(repo, ("refs/heads/" + name).c_str()); code < 0) {
    return fail("Failed to set HEAD: " + git_error_text(code));
  }
  return {};
}

}  // namespace vantrel::git
