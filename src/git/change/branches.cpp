#include "git/change/branches.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>

#include "git/store/branch_ref_names.hpp"
#include "git/store/index_file.hpp"
#include "git/change/checkout_in_the_way.hpp"
#include "git/change/clean_check.hpp"
#include "git/change/cut_change.hpp"
#include "git/change/ignore_check_ahead.hpp"
#include "git/change/index_read_ahead.hpp"
#include "git/lg2/handles.hpp"
#include "git/change/lock_files.hpp"
#include "git/walk/peel.hpp"
#include "git/change/stash.hpp"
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

// Each branch of one kind, in libgit2's order, by name ("" for a name that is not UTF-8).
Result<std::vector<std::string>> branch_names(lg2::BranchIterator& iterator) {
  std::vector<std::string> names;
  while (true) {
    lg2::Reference branch;
    git_branch_t type;
    int code = git_branch_next(lg2::out(branch), &type, iterator.get());
    if (code == GIT_ITEROVER) {
      git_error_clear();
      return names;
    }
    if (code < 0) return fail(git_error_text(code));
    const char* name = nullptr;
    if (int name_code = git_branch_name(&name, branch.get()); name_code < 0) {
      return fail(git_error_text(name_code));
    }
    names.push_back(name != nullptr && is_valid_utf8(name) ? std::string(name) : std::string());
  }
}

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
  return checkout_naming_files_in_the_way(repo, commit, options);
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

// The checkout that is its own look (see checkout_looking_first): taken for a local branch
// where the status for the auto-stash is told on a handle of its own meanwhile, nothing stands
// unsafe on the way and the checkout asks before it writes. It writes only once that status
// says there is nothing to stash, after the marker names the target, as the switch's steps in
// turn would come to the same checkout then. The reach it checked out with; nothing when it
// was not taken or held back (nothing written, the look and the checkout follow in turn); an
// error when the switch ends there, worded as those steps word it.
Result<std::optional<CheckoutReach>> look_in_checkout(
    git_repository* repo, const std::string& name, const SwitchTarget& target,
    const SwitchTrees& trees, bool ahead, const std::function<Result<bool>&()>& clean_answer,
    std::optional<ChangeInProgress>& change) {
  if (!ahead || !target.exists_locally || !checkout_asks_before_writing(trees)) {
    return std::nullopt;
  }
  std::vector<std::string> unsafe;
  auto reach = reach_and_unsafe(repo, trees, CheckoutReach::changed_paths, unsafe);
  if (!reach || !unsafe.empty()) return std::nullopt;  // the look names them or fails alike
  auto begun = ChangeInProgress::begin(repo, "switch", name);
  if (!begun) return std::nullopt;
  change.emplace(std::move(*begun));
  const git_oid to = *git_commit_id(target.commit.get());
  auto looked = checkout_looking_first(repo, target.commit.get(), trees, *reach, [&] {
    const Result<bool>& clean = clean_answer();
    return clean && *clean && change->note_target(to);
  });
  using Outcome = LookingCheckout::Outcome;
  switch (looked.outcome) {
    case Outcome::checked_out:
      return *reach;
    case Outcome::refused:
      return fail(refusal_text(name, looked.in_the_way) + "; nothing was changed.");
    case Outcome::look_failed:
      return fail("Failed to checkout '" + name + "': " + looked.error + "; nothing was changed.");
    case Outcome::checkout_failed:
      return fail("Failed to checkout '" + name + "': " + looked.error);
    case Outcome::declined:
      break;
  }
  change.reset();  // its marker goes: the steps in turn write their own
  return std::nullopt;
}

}  // namespace

Result<std::vector<BranchEntry>> list_branches(git_repository* repo) {
  BranchListRoute route;
  return list_branches_traced(repo, true, route);
}

Result<std::vector<BranchEntry>> list_branches_traced(git_repository* repo, bool read_files,
                                                      BranchListRoute& route) {
  auto current = current_branch_name(repo);
  const std::string current_name = current ? *current : std::string();
  std::vector<BranchEntry> rows;
  auto local_row = [&](std::string name) {
    if (!is_valid_utf8(name)) name.clear();
    const bool is_current = current && name == current_name;
    rows.push_back(BranchEntry{std::move(name), is_current, false});
  };
  auto remote_row = [&](std::string name) {
    if (!is_valid_utf8(name)) name.clear();
    if (name.size() > 4 && name.ends_with("/HEAD")) return;
    rows.push_back(BranchEntry{std::move(name), false, true});
  };

  if (auto read = read_files ? read_branch_ref_names(repo) : std::nullopt) {
    route = BranchListRoute::read;
    rows.reserve(read->local.size() + read->remote.size());
    for (auto& name : read->local) local_row(std::move(name));
    for (auto& name : read->remote) remote_row(std::move(name));
    return rows;
  }
  route = BranchListRoute::iterated;

  lg2::BranchIterator locals;
  if (git_branch_iterator_new(lg2::out(locals), repo, GIT_BRANCH_LOCAL) < 0) {
    git_error_clear();
    return rows;
  }
  auto local_names = branch_names(locals);
  if (!local_names) return fail(local_names.error());
  for (auto& name : *local_names) local_row(std::move(name));

  lg2::BranchIterator remotes;
  if (int code = git_branch_iterator_new(lg2::out(remotes), repo, GIT_BRANCH_REMOTE); code < 0) {
    return fail("Failed to list remote branches: " + git_error_text(code));
  }
  auto remote_names = branch_names(remotes);
  if (!remote_names) return fail(remote_names.error());
  for (auto& name : *remote_names) remote_row(std::move(name));
  return rows;
}

namespace {

Result<bool> switch_to_branch_reaching(git_repository* repo, const std::string& name,
                                       CheckoutReach reach, SwitchRoute& route) {
  auto target = resolve_switch_target(repo, name);
  if (!target) return fail(target.error());
  std::vector<std::string> locks = {"HEAD", "index", "refs/stash"};
  if (!target->exists_locally) locks.push_back("refs/heads/" + name);
  if (auto free = no_lock_file_held(repo, locks); !free) {
    return fail("Cannot switch to '" + name + "': " + free.error() + "; nothing was changed.");
  }
  const bool ahead = reach == CheckoutReach::changed_paths;
  // The index is read meanwhile, for the look and the checkout.
  IndexReadAhead index_ahead(repo, ahead);
  // From here until the auto-stash nothing is written but what a cut change or an earlier
  // auto-stash puts back: whether there is anything to stash is told on a thread of its own
  // meanwhile (its status checks the ignore files it reads itself, as the check below has not
  // passed yet), and answered when the checkout is about to write.
  std::optional<CleanCheckAhead> clean_check;
  clean_check.emplace(repo, ahead, true);
  // The ignore files are checked on a handle of their own while HEAD's and the target's trees
  // are compared, which reads none of them; its answer comes first all the same.
  IgnoreCheckAhead ignore_check(repo, ahead);
  route.ignore_checked_ahead = ignore_check.told_ahead();
  std::optional<Result<SwitchTrees>> trees_meanwhile;
  if (ignore_check.told_ahead()) trees_meanwhile = switch_trees(repo, target->commit.get());
  if (Status readable = ignore_check.answer(); !readable) {
    return fail("Cannot switch to '" + name + "': " + readable.error() + "; nothing was changed.");
  }
  auto recovered = recover_cut_change(repo);
  if (!recovered) return fail(recovered.error());
  // An auto-stash that an earlier run left or kept: put back when it can be; one that cannot
  // stays in the stash, where the sync that kept it said it is, and the switch goes on.
  const EarlierAutoStash earlier = restore_earlier_auto_stash(repo);
  if (earlier.note) log::repo().warn("switch: {}", *earlier.note);
  // Either one may have changed the index through the handle: its own read stands then.
  const bool index_untouched = !*recovered && !earlier.put_back && !earlier.note;
  // Where they wrote, the status is told afresh (the first one is waited for and dropped).
  if (!index_untouched) clean_check.emplace(repo, ahead);
  route.clean_told_ahead = clean_check->told_ahead();
  route.clean_told_from_start = route.clean_told_ahead && index_untouched;
  // HEAD stays where it is until the checkout: the trees and what differs are worked out once
  // (again where a cut change or an earlier auto-stash was put back).
  auto trees = trees_meanwhile && index_untouched ? std::move(*trees_meanwhile)
                                                  : switch_trees(repo, target->commit.get());
  if (!trees) return fail("Failed to checkout '" + name + "': " + trees.error());
  if (Status incoming = check_incoming_ignore_files(repo, trees->target.get(), trees->changed);
      !incoming) {
    return fail("Cannot switch to '" + name + "': " + incoming.error() + "; nothing was changed.");
  }
  if (index_untouched) route.index_read_ahead = index_ahead.hand_over();

  // Whether there is anything to stash, asked once.
  std::optional<Result<bool>> clean;
  auto clean_answer = [&]() -> Result<bool>& {
    if (!clean) clean = clean_check->answer();
    return *clean;
  };
  std::optional<ChangeInProgress> change;
  bool stashed = false;
  // A failure after the stash: put the changes back where nothing has moved yet, and say where
  // they are when they cannot be put back.
  auto fail_after_stash = [&](std::string error, bool nothing_moved) {
    if (stashed && !(nothing_moved && pop_stash(repo))) error += kKeptInStash;
    return fail(std::move(error));
  };

  auto looked = look_in_checkout(repo, name, *target, *trees,
                                 ahead && index_untouched && route.clean_told_ahead,
                                 clean_answer, change);
  if (!looked) return fail(looked.error());
  route.looked_in_checkout = looked->has_value();
  if (*looked) {
    route.look = route.checkout = **looked;
  } else {
    if (auto carried = carry_check(repo, name, target->commit.get(), *trees, reach, &route.look);
        !carried) {
      if (!earlier.put_back) return fail(carried.error() + "; nothing was changed.");
      return fail(carried.error() +
                  ". The changes that an earlier, stopped run left in the stash are back in the "
                  "working files.");
    }
    auto& is_clean = clean_answer();
    if (!is_clean) return fail(is_clean.error());
    auto begun = ChangeInProgress::begin(repo, "switch", name);
    if (!begun) {
      return fail("Cannot switch to '" + name + "': " + begun.error() + "; nothing was changed.");
    }
    change.emplace(std::move(*begun));
    if (!*is_clean) {
      auto made = auto_stash(repo);
      if (!made) return fail(made.error());
      stashed = *made;
      if (stashed) change->note_stash();
    }

    if (!target->exists_locally) {
      lg2::Reference created;
      if (int code =
              git_branch_create(lg2::out(created), repo, name.c_str(), target->commit.get(), 0);
          code < 0) {
        return fail_after_stash(
            "Failed to create local branch '" + name + "': " + git_error_text(code), true);
      }
      if (git_branch_set_upstream(created.get(), ("origin/" + name).c_str()) < 0) {
        git_error_clear();
      }
    }
    if (auto noted = change->note_target(*git_commit_id(target->commit.get())); !noted) {
      return fail_after_stash("Failed to checkout '" + name + "': " + noted.error(), true);
    }
    // The stash changed the working files: how far the checkout may reach is told afresh.
    // Without one they are as the look found them, and the look's reach stands.
    auto usable = stashed ? usable_reach(repo, *trees, reach) : Result<CheckoutReach>(route.look);
    if (!usable) {
      return fail_after_stash("Failed to checkout '" + name + "': " + usable.error(), true);
    }
    route.checkout = *usable;
    const bool narrowed = *usable == CheckoutReach::changed_paths;
    if (auto checked_out = checkout_commit_safely(repo, target->commit.get(), nullptr,
                                                  narrowed ? &trees->changed : nullptr);
        !checked_out) {
      return fail_after_stash("Failed to checkout '" + name + "': " + checked_out.error(), true);
    }
  }
  if (int code = git_repository_set_head(repo, ("refs/heads/" + name).c_str()); code < 0) {
    std::string error = "Failed to set HEAD to '" + name + "': " + git_error_text(code);
    // The working files already show the new branch: back to HEAD's first, then the stash.
    return fail_after_stash(std::move(error), checkout_back_to_head(repo, target->commit.get()));
  }
  // The switch happened, but a success answer would hide the changes in the stash.
  if (stashed) {
    if (auto popped = pop_stash(repo); !popped) {
      log::repo().warn("switch: local changes kept in the stash: {}", popped.error());
      return fail("Switched to '" + name + "', but your uncommitted changes could not be put back (" +
                  popped.error() + ")" + std::string(kKeptInStash) +
                  " To get them back, run `git stash pop` in the repository and resolve what it "
                  "reports.");
    } else if (*popped == PoppedStash::index_not_restored) {
      log::repo().warn("switch: {}", kStagingNotRestored);
    }
  }
  return stashed;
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
