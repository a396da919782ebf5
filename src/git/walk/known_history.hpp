#pragma once
// The commits read so far and their parents, kept as one graph closed under parents: every
// parent of a commit in it is in it too (a commit the shallow file lists has none). What a
// commit in it reaches is then a walk in memory, exact without dates or generations; a tip
// outside it is added by reading only the commits it reaches that are not in it yet.
//
// About 40 bytes per commit: the id, where its parents' list starts and how long it is, the
// parents as node numbers, and a slot or two of the table that finds an id's node.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "git/walk/ancestry.hpp"

namespace vantrel::git {

class KnownHistory {
 public:
  using Node = std::uint32_t;

  explicit KnownHistory(std::uint64_t most_commits) : most_(most_commits) {}

  std::uint64_t size() const { return ids_.size(); }
  std::optional<Node> find(const git_oid& id) const;

  // The node of `tip`, its history added first where it is not known: the commits it reaches
  // are read until a known one or a root. None, with the graph as it was, when a commit
  // cannot be read or the graph would grow beyond `most_commits`. `read` (when given) counts
  // the commits read.
  std::optional<Node> add(HistoryParents& parents, const git_oid& tip,
                          std::uint64_t* read = nullptr);
  // The last add stopped because the history would have grown beyond `most_commits`.
  bool outgrown() const { return outgrown_; }

  // The number of commits `node` reaches, itself included.
  std::uint64_t count(Node node) const;

  struct Apart {
    std::uint64_t ahead = 0;   // commits `head` reaches and `upstream` does not
    std::uint64_t behind = 0;  // and the other way round
  };
  Apart apart(Node head, Node upstream) const;

 private:
  struct Parents {
    std::uint32_t first = 0;  // into parents_
    std::uint32_t count = 0;
  };
  using Marks = std::vector<std::uint64_t>;

  Node discover(const git_oid& id, std::vector<Node>& to_read);
  void forget_from(std::size_t nodes, std::size_t parent_entries);
  void index(Node node);
  std::size_t slot_of(const git_oid& id) const;
  // Marks every node `from` reaches; the number marked.
  std::uint64_t mark(Node from, Marks& marks) const;

  std::uint64_t most_;
  bool outgrown_ = false;
  std::vector<git_oid> ids_;
  std::vector<Parents> lists_;
  std::vector<Node> parents_;
  std::vector<Node> table_;  // open addressing, kNone where empty; at most half full
};

}  // namespace vantrel::git
