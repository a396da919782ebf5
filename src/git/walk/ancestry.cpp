#include "git/walk/ancestry.hpp"

namespace vantrel::git {
namespace {

// The walk both reading and extending share: from `from` over the commits `known` lacks,
// each added to `seen` (and listed in `listed` when given). False when a commit cannot be
// read or more than `most` commits are found.
bool walk_beyond(HistoryParents& parents, const git_oid& from, const OidSet& known,
                 const git_oid& known_tip, std::uint64_t most, OidSet& seen,
                 std::vector<git_oid>* listed, bool& reaches_tip) {
  std::vector<git_oid> to_visit;
  auto visit = [&](const git_oid& id) {
    if (known.contains(id)) {
      if (git_oid_equal(&id, &known_tip)) reaches_tip = true;
    } else if (seen.insert(id)) {
      to_visit.push_back(id);
    }
  };
  visit(from);
  if (seen.size() > most) return false;
  std::vector<git_oid> read_parents;
  while (!to_visit.empty()) {
    const git_oid id = to_visit.back();
    to_visit.pop_back();
    read_parents.clear();
    if (!parents.read(id, read_parents)) return false;
    if (listed != nullptr) listed->push_back(id);
    for (const git_oid& parent : read_parents) visit(parent);
    if (seen.size() > most) return false;
  }
  return true;
}

}  // namespace

bool HistoryParents::read(const git_oid& id, std::vector<git_oid>& parents) {
  const std::size_t first = parents.size();
  if (!reader_.read(id, parents)) return false;
  if (shallow_ != nullptr && shallow_->contains(id)) parents.resize(first);
  return true;
}

std::optional<Ancestry> Ancestry::read(HistoryParents& parents, const git_oid& tip) {
  Ancestry ancestry;
  ancestry.tip_ = tip;
  const OidSet nothing;
  bool reaches_tip = false;
  if (!walk_beyond(parents, tip, nothing, tip, UINT64_MAX, ancestry.commits_, nullptr,
                   reaches_tip)) {
    return std::nullopt;
  }
  return ancestry;
}

std::optional<Ancestry::Beyond> Ancestry::beyond(HistoryParents& parents, const git_oid& from,
                                                 std::uint64_t most) const {
  Beyond found;
  OidSet seen;
  if (!walk_beyond(parents, from, commits_, tip_, most, seen, &found.commits, found.reaches_tip)) {
    return std::nullopt;
  }
  return found;
}

Ancestry Ancestry::grown(const git_oid& tip, const Beyond& beyond) const {
  Ancestry ancestry = *this;
  ancestry.tip_ = tip;
  for (const git_oid& id : beyond.commits) ancestry.commits_.insert(id);
  return ancestry;
}

}  // namespace vantrel::git
