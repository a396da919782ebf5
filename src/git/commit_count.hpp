#pragma once
// Counting the commits reachable from a commit. The answer for an id never changes, so a
// counter remembers the last few; a tip it has not seen is counted from the commit-graph
// file when there is a usable one, else from a remembered tip plus what lies between the two,
// else by reading every commit's parents, else by a revision walk of the whole history.
#include <git2.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "git/commit_graph.hpp"
#include "util/result.hpp"

namespace vantrel::git {

class CommitCounter {
 public:
  // The number of commits reachable from `tip`, as a revision walk from it counts them
  // (an item that fails to read counts, and a walk that fails twice in a row ends).
  Result<std::uint64_t> count(git_repository* repo, const git_oid& tip);

 private:
  struct GraphFile {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const GraphFile&) const = default;
  };

  const CommitGraph* current_graph(git_repository* repo);
  void remember(const git_oid& tip, std::uint64_t count);

  std::mutex mutex_;
  std::vector<std::pair<git_oid, std::uint64_t>> known_;  // newest last
  std::optional<GraphFile> graph_file_;
  std::optional<CommitGraph> graph_;
};

// The walk that every other way of counting must agree with.
Result<std::uint64_t> count_by_walk(git_repository* repo, const git_oid& tip);

// Counts by reading each commit's parents (straight from the packs where it can); none when a
// commit cannot be read or is not of the plain form (the caller then walks).
std::optional<std::uint64_t> count_by_reading(git_repository* repo, const git_oid& tip);

// Counts with `graph`, reading only the commits that are not in it; none when a commit
// cannot be read or the graph contradicts itself (the caller then counts another way).
std::optional<std::uint64_t> count_with_graph(git_repository* repo, const CommitGraph& graph,
                                              const git_oid& tip);

}  // namespace vantrel::git
