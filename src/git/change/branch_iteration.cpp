/*
 * Merges two views of a repository's branches: what libgit2's iterator yields and what a scan of
 * the loose reference files finds. The iterator is drained first, then each readable loose name it
 * did not yield is looked up, and those that resolve are merged in. Full reference names serve for
 * matching and sorting; only the short names are returned. The call uses the iterator up.
 */
#include "git/change/branch_iteration.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "git/store/loose_ref_entries.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace vantrel::git {

namespace {

// One branch: its full reference name and the short name the list shows.
struct Branch {
  std::string full;
  std::string shown;
};

Result<std::string> shown_name(git_reference* branch) {
  const char* name = nullptr;
  if (int code = git_branch_name(&name, branch); code < 0) return fail(git_error_text(code));
  // An empty name keeps the branch in the list, so its full name still counts as seen and it is
  // not taken for a missing one.
  return name != nullptr && is_valid_utf8(name) ? std::string(name) : std::string();
}

Result<std::vector<Branch>> listed_by_libgit2(lg2::BranchIterator& iterator) {
  std::vector<Branch> branches;
  while (true) {
    lg2::Reference branch;
    git_branch_t type;
    int code = git_branch_next(lg2::out(branch), &type, iterator.get());
    if (code == GIT_ITEROVER) {
      // The end of the iteration is a negative code too, so it has to be tested before the check
      // for failures.
      git_error_clear();
      return branches;
    }
    if (code < 0) return fail(git_error_text(code));
    auto shown = shown_name(branch.get());
    if (!shown) return fail(shown.error());
    branches.push_back({git_reference_name(branch.get()), std::move(*shown)});
  }
}

// The loose branches libgit2's listing left out that read as branches.
std::vector<Branch> left_out(git_repository* repo, const std::vector<Branch>& listed,
                             const std::vector<std::string>& readable) {
  // The views point into the strings of `listed`, which must stay unchanged while the set is in
  // use.
  std::set<std::string_view> seen;
  for (const auto& branch : listed) seen.insert(branch.full);
  std::vector<Branch> missing;
  for (const auto& name : readable) {
    if (seen.contains(name)) continue;
    lg2::Reference branch;
    if (git_reference_lookup(lg2::out(branch), repo, name.c_str()) < 0) {
      git_error_clear();  // not a reference: libgit2 passes such a file over as well
      continue;
    }
    auto shown = shown_name(branch.get());
    if (!shown) {
      git_error_clear();
      continue;
    }
    missing.push_back({name, std::move(*shown)});
  }
  return missing;
}

}  // namespace

Result<std::vector<std::string>> iterated_branch_names(git_repository* repo,
                                                       lg2::BranchIterator& iterator,
                                                       git_branch_t kind) {
  auto listed = listed_by_libgit2(iterator);
  if (!listed) return fail(listed.error());
  // Linked worktrees share their branches through the common folder, so the scan starts there.
  const auto entries = loose_ref_entries(git_repository_commondir(repo),
                                         kind == GIT_BRANCH_LOCAL ? "refs/heads/" : "refs/remotes/");
  for (const auto& name : entries.broken) {
    log::repo().warn("list branches: passed over the broken reference '{}'", name);
  }
  std::vector<Branch> missing = left_out(repo, *listed, entries.readable);
  std::vector<std::string> names;
  names.reserve(listed->size() + missing.size());
  if (missing.empty()) {
    for (auto& branch : *listed) names.push_back(std::move(branch.shown));
    return names;
  }
  // The loose branches in name order, then the packed ones, as libgit2 lists them in full.
  const std::set<std::string_view> loose(entries.readable.begin(), entries.readable.end());
  // If the iterator yields loose a and packed b, and the scan also reads c, then c joins a in
  // `ordered` and the answer is a, c, b.
  std::vector<Branch> ordered;
  std::vector<Branch> packed;
  for (auto& branch : *listed) {
    (loose.contains(branch.full) ? ordered : packed).push_back(std::move(branch));
  }
  ordered.insert(ordered.end(), std::make_move_iterator(missing.begin()),
                 std::make_move_iterator(missing.end()));
  // Only the loose part is sorted, as the missing names were appended at its end; the packed part
  // keeps the iterator's order.
  std::sort(ordered.begin(), ordered.end(),
            [](const Branch& a, const Branch& b) { return a.full < b.full; });
  for (auto& branch : ordered) names.push_back(std::move(branch.shown));
  for (auto& branch : packed) names.push_back(std::move(branch.shown));
  return names;
}

}  // namespace vantrel::git
