#pragma once
// The set of commits a tip reaches, read commit by commit, and the walk that finds what
// another tip reaches beyond such a set. Both are exact: nothing is cut off by dates or
// generations, a walk only stops at commits already known to be in the set.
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

  const git_oid& tip() const { return tip_; }
  std::uint64_t size() const { return commits_.size(); }

  struct Beyond {
    std::vector<git_oid> commits;  // reachable from the other tip, not in this set
    bool reaches_tip = false;      // this set's own tip is reachable from the other tip
  };
  // What `from` reaches beyond this set; none when a commit cannot be read or more than
  // `most` commits lie beyond.
  std::optional<Beyond> beyond(HistoryParents& parents, const git_oid& from,
                               std::uint64_t most) const;

  // This set grown by `beyond` (found from `tip`, which must reach this set's tip): the
  // commits `tip` reaches.
  Ancestry grown(const git_oid& tip, const Beyond& beyond) const;

 private:
  git_oid tip_{};
  OidSet commits_;
};

}  // namespace vantrel::git
