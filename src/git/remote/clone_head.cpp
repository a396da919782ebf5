/*
 * Compares the branch a finished clone's HEAD points at with origin's tracking references and,
 * when none has its name, moves the checkout to a branch on the same commit or detaches it.
 * settle_clone_head returns early, changing nothing, in the other cases; only its last path writes
 * references, the local branch and HEAD first and origin's HEAD after them. A lookup that finds
 * nothing is an expected answer here, so libgit2's stored error is cleared and cannot be read
 * later as the cause of something else.
 */
#include "git/remote/clone_head.hpp"

#include <string_view>
#include <vector>

#include "git/lg2/handles.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace {

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kOrigin = "refs/remotes/origin/";

// The remote-tracking branches of origin (its HEAD left out), with their commits.
std::vector<std::pair<std::string, git_oid>> origin_branches(git_repository* repo) {
  std::vector<std::pair<std::string, git_oid>> branches;
  lg2::ReferenceIterator refs;
  if (git_reference_iterator_glob_new(lg2::out(refs), repo, "refs/remotes/origin/*") < 0) return branches;
  git_reference* ref = nullptr;
  while (git_reference_next(&ref, refs.get()) == 0) {
    lg2::Reference owned(ref);
    const std::string_view name = git_reference_name(ref);
    const git_oid* target = git_reference_target(ref);
    // A symbolic reference has no target of its own, so a null pointer means there is no commit to
    // compare.
    if (target == nullptr || name == "refs/remotes/origin/HEAD") continue;
    branches.emplace_back(std::string(name.substr(kOrigin.size())), *target);
  }
  git_error_clear();
  return branches;
}

// The branch a clone names as the server's default when it has to guess: one at `commit`,
// "main" or "master" first.
std::optional<std::string> branch_at(const std::vector<std::pair<std::string, git_oid>>& branches,
                                     const git_oid& commit) {
  std::optional<std::string> found;
  for (const auto& [name, oid] : branches) {
    if (!git_oid_equal(&oid, &commit)) continue;
    if (name == "main" || name == "master") return name;
    // The smallest name wins whatever order the list has: with dev and then beta at the commit,
    // found goes from dev to beta.
    if (!found || name < *found) found = name;
  }
  return found;
}

// origin's HEAD, when it names a branch the server does not have, goes too.
void drop_dangling_origin_head(git_repository* repo) {
  lg2::Reference head;
  if (git_reference_lookup(lg2::out(head), repo, "refs/remotes/origin/HEAD") < 0) {
    git_error_clear();
    return;
  }
  lg2::Reference resolved;
  // Resolving fails when the branch behind the symbolic reference is missing; one that resolves is
  // kept. A failed delete is dropped and does not change the warning.
  if (git_reference_resolve(lg2::out(resolved), head.get()) < 0) {
    git_error_clear();
    if (git_reference_delete(head.get()) < 0) git_error_clear();
  }
}

// HEAD's branch, made from a HEAD that names `missing`, becomes the branch at its commit.
Result<std::string> move_to_branch_at_commit(git_repository* repo, git_reference* local,
                                             const std::string& missing) {
  const git_oid commit = *git_reference_target(local);
  const auto branches = origin_branches(repo);
  const std::optional<std::string> chosen = branch_at(branches, commit);
  const std::string told = "the remote HEAD names " + missing + ", a branch the server does not have";
  if (chosen) {
    lg2::Reference moved;
    // Renaming the branch that HEAD names takes HEAD along, so HEAD is not written here. The 0
    // refuses to overwrite a local branch that already has the chosen name.
    if (int code = git_branch_move(lg2::out(moved), local, chosen->c_str(), 0); code < 0) {
      return fail(git_error_text(code));
    }
    if (int code = git_branch_set_upstream(moved.get(), ("origin/" + *chosen).c_str()); code < 0) {
      return fail(git_error_text(code));
    }
    return told + "; checked out " + *chosen + ", the branch at its commit";
  }
  // HEAD is detached first because libgit2 refuses to delete the branch HEAD points at.
  if (int code = git_repository_set_head_detached(repo, &commit); code < 0) return fail(git_error_text(code));
  if (int code = git_branch_delete(local); code < 0) return fail(git_error_text(code));
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &commit);
  return told + "; no branch is at its commit, so HEAD is left detached at " + hex;
}

}  // namespace

Result<std::optional<std::string>> settle_clone_head(git_repository* repo) {
  lg2::Reference head;
  if (git_reference_lookup(lg2::out(head), repo, "HEAD") < 0) {
    git_error_clear();
    return std::optional<std::string>();
  }
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::optional<std::string>();
  const std::string target = git_reference_symbolic_target(head.get());
  // For refs/heads/trunk the name is trunk, and refs/remotes/origin/trunk is the reference looked
  // for below.
  if (!std::string_view(target).starts_with(kHeads)) return std::optional<std::string>();
  const std::string name = target.substr(kHeads.size());

  lg2::Reference local;
  if (git_reference_lookup(lg2::out(local), repo, target.c_str()) < 0) {
    git_error_clear();
    // HEAD unborn: nothing was checked out. Only worth a word when the server has branches.
    if (origin_branches(repo).empty()) return std::optional<std::string>();
    return std::optional<std::string>(
        "the remote HEAD names no branch the server has; nothing was checked out");
  }
  lg2::Reference tracking;
  if (git_reference_lookup(lg2::out(tracking), repo, (std::string(kOrigin) + name).c_str()) == 0) {
    return std::optional<std::string>();  // the usual clone
  }
  git_error_clear();
  auto settled = move_to_branch_at_commit(repo, local.get(), name);
  // Runs whether or not the move worked, and before its error is returned.
  drop_dangling_origin_head(repo);
  if (!settled) return fail(settled.error());
  return std::optional<std::string>(std::move(*settled));
}

}  // namespace vantrel::git
