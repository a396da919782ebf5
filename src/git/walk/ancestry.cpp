/*
 * Walks the history with a stack of its own instead of recursion, so a long history cannot exhaust
 * the call stack. An id enters a set before it is stacked, so a commit reached along several paths
 * is read and counted once.
 */
#include "git/walk/ancestry.hpp"

namespace vantrel::git {

bool HistoryParents::read(const git_oid& id, std::vector<git_oid>& parents) {
  const std::size_t first = parents.size();
  if (!reader_.read(id, parents)) return false;
  // Only the parents this call appended are dropped; what the caller had in the vector stays.
  if (shallow_ != nullptr && shallow_->contains(id)) parents.resize(first);
  return true;
}

std::optional<Ancestry> Ancestry::read(HistoryParents& parents, const git_oid& tip) {
  Ancestry ancestry;
  std::vector<git_oid> to_visit;
  auto visit = [&](const git_oid& id) {
    if (ancestry.commits_.insert(id)) to_visit.push_back(id);
  };
  visit(tip);
  std::vector<git_oid> read_parents;
  while (!to_visit.empty()) {
    const git_oid id = to_visit.back();
    to_visit.pop_back();
    read_parents.clear();
    if (!parents.read(id, read_parents)) return std::nullopt;
    for (const git_oid& parent : read_parents) visit(parent);
  }
  return ancestry;
}

std::optional<std::uint64_t> Ancestry::reached_outside(HistoryParents& parents,
                                                       const git_oid& tip) const {
  OidSet seen;
  std::vector<git_oid> to_visit;
  auto visit = [&](const git_oid& id) {
    // A commit the set holds is neither counted nor followed, so a tip inside the set gives 0.
    if (!commits_.contains(id) && seen.insert(id)) to_visit.push_back(id);
  };
  visit(tip);
  std::vector<git_oid> read_parents;
  while (!to_visit.empty()) {
    const git_oid id = to_visit.back();
    to_visit.pop_back();
    read_parents.clear();
    if (!parents.read(id, read_parents)) return std::nullopt;
    for (const git_oid& parent : read_parents) visit(parent);
  }
  return seen.size();
}

}  // namespace vantrel::git
