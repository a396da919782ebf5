#pragma once
// Counting the commits reachable from a commit, and how far two commits have gone apart.
// Every answer is exact: it is the one a revision walk of the whole history gives (commits
// of the shallow file taken as having no parents), whichever route it took:
// - remembered: the same tip (or pair of tips) was counted before, and nothing that decides
//   which commits it reaches has changed since (the shallow and grafts files);
// - equal: HEAD and its upstream are one commit, so neither has a commit the other lacks;
// - graph: counted with the commit-graph file, reading only the commits that are not in it;
// - kept: the tips are in the history kept from earlier answers (KnownHistory): counted in
//   memory without reading a commit;
// - extended: the kept history grown by the commits the tips reach beyond it (a walk that
//   stops only at commits it holds), then counted in memory;
// - read: every commit's parents read, straight from the packs where possible;
// - walked: libgit2's revision walk, for what the others cannot read.
#include <git2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "git/store/commit_graph.hpp"
#include "git/walk/ancestry.hpp"
#include "git/walk/count_sources.hpp"
#include "git/walk/known_history.hpp"
#include "util/file_stamp.hpp"
#include "util/result.hpp"

namespace vantrel::git {

enum class CountRoute { remembered, equal, graph, kept, extended, read, walked };

class CommitCounter {
 public:
  struct Counted {
    std::uint64_t count = 0;
    CountRoute route = CountRoute::walked;
  };
  struct Apart {
    std::uint64_t ahead = 0;   // commits `head` reaches and `upstream` does not
    std::uint64_t behind = 0;  // commits `upstream` reaches and `head` does not
    CountRoute route = CountRoute::walked;
  };

  // The most commits the kept history holds (some 170 MB at about 40 bytes each): a larger
  // history is read again for each count, and walked for ahead and behind.
  static constexpr std::uint64_t kMostKnownCommits = 1u << 22;

  explicit CommitCounter(std::uint64_t most_known_commits = kMostKnownCommits)
      : most_known_(most_known_commits) {}

  // The number of commits reachable from `tip`, as a revision walk from it counts them
  // (an item that fails to read counts, and a walk that fails twice in a row ends).
  Result<std::uint64_t> count(git_repository* repo, const git_oid& tip);
  Result<Counted> count_traced(git_repository* repo, const git_oid& tip);
  // How far `head` and `upstream` have gone apart, counted as exactly as `count`.
  Result<Apart> ahead_behind(git_repository* repo, const git_oid& head, const git_oid& upstream);

 private:
  struct KnownCount {
    git_oid tip;
    std::uint64_t count;
  };
  struct KnownApart {
    git_oid head;
    git_oid upstream;
    std::uint64_t ahead;
    std::uint64_t behind;
  };
  // What one call may use, after the sources were checked.
  struct Ways {
    bool remember = false;  // the sources could be read: answers may be kept
    bool graph = false;     // the written parents are the history's: a commit-graph applies
    bool reading = false;   // no grafts: reading the parents gives the history's
  };

  Ways check_sources(git_repository* repo);
  const CommitGraph* current_graph(git_repository* repo);
  Result<Counted> count_unremembered(git_repository* repo, const git_oid& tip,
                                            const Ways& ways, HistoryParents* parents,
                                            bool& exact_forever);
  // The tips' nodes in the kept history, added where needed; `route` says what that took.
  std::optional<std::vector<KnownHistory::Node>> known_nodes(HistoryParents& parents,
                                                             const std::vector<git_oid>& tips,
                                                             CountRoute& route);
  // Both sets of commits read whole and let go, for a history the kept one cannot hold.
  std::optional<Apart> apart_read_whole(HistoryParents& parents, const git_oid& head,
                                        const git_oid& upstream);
  std::optional<Apart> apart_unremembered(git_repository* repo, const git_oid& head,
                                          const git_oid& upstream, const Ways& ways);
  void remember(const git_oid& tip, std::uint64_t count);

  const std::uint64_t most_known_;
  std::mutex mutex_;
  std::optional<CountSources> sources_;
  std::optional<OidSet> shallow_;
  std::vector<KnownCount> known_;        // newest last
  std::vector<KnownApart> known_apart_;  // newest last
  std::optional<KnownHistory> history_;  // made at the first reading
  std::optional<StampedFile> graph_file_;
  std::optional<CommitGraph> graph_;
};

// The walk that every other way of counting must agree with. `complete` (when given) tells
// whether every item of the walk could be read.
Result<std::uint64_t> count_by_walk(git_repository* repo, const git_oid& tip,
                                    bool* complete = nullptr);

// Counts by reading each commit's parents (straight from the packs where it can); none when a
// commit cannot be read or is not of the plain form (the caller then walks).
std::optional<std::uint64_t> count_by_reading(git_repository* repo, const git_oid& tip);

// Counts with `graph`, reading only the commits that are not in it; none when a commit
// cannot be read or the graph contradicts itself (the caller then counts another way).
std::optional<std::uint64_t> count_with_graph(git_repository* repo, const CommitGraph& graph,
                                              const git_oid& tip);
// How far two tips are apart, worked out with `graph` as count_with_graph counts.
std::optional<CommitCounter::Apart> apart_with_graph(git_repository* repo,
                                                     const CommitGraph& graph,
                                                     const git_oid& head, const git_oid& upstream);

}  // namespace vantrel::git
