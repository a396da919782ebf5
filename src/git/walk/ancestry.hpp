#pragma once
// The set of commits a tip reaches, read commit by commit: exact, nothing is cut off by dates
// or generations. (KnownHistory keeps such sets between answers; this one is read and let go,
// for a history larger than that may keep.)
#include <git2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "git/store/commit_parents_reader.hpp"
#include "git/store/oid_set.hpp"

namespace vantrel::git {

// The parents a walk of the history gives each commit: those written in it, none for a
// commit that `shallow` lists (as git treats the commits of a shallow file).
class HistoryParents {
 public:
  HistoryParents(git_repository* repo, const OidSet* shallow) : reader_(repo), shallow_(shallow) {}
  // False when the commit cannot be read or its header is not of the plain form.
  bool read(const git_oid& id, std::vector<git_oid>& parents);

 private:
  CommitParentsReader reader_;
  const OidSet* shallow_;
};

class Ancestry {
 public:
  // Every commit reachable from `tip`; none when one of them cannot be read.
  static std::optional<Ancestry> read(HistoryParents& parents, const git_oid& tip);

  std::uint64_t size() const { return commits_.size(); }
  // How many commits `tip` reaches that this set does not hold; none when one of them cannot be
  // read. The set holds every parent of each of its commits, so a walk stops where it meets it.
  std::optional<std::uint64_t> reached_outside(HistoryParents& parents, const git_oid& tip) const;

 private:
  OidSet commits_;
};

}  // namespace vantrel::git
