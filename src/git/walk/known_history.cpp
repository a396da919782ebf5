/*
 * Keeps commits as numbered nodes: a node is a position in ids_ and lists_, its parents are a run
 * in parents_, and table_ leads from an id back to its node. A tip's history is added as a whole
 * or rolled back, so earlier nodes keep their numbers. Counting and comparing then work on bitmaps
 * of what a node reaches.
 */
#include "git/walk/known_history.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace vantrel::git {
namespace {

constexpr KnownHistory::Node kNone = std::numeric_limits<KnownHistory::Node>::max();

}  // namespace

std::size_t KnownHistory::slot_of(const git_oid& id) const {
  std::uint64_t bits;
  std::memcpy(&bits, id.id, sizeof bits);  // ids are evenly spread: their bytes are the hash
  // The table's size is a power of two (1024, then doubled), so the mask acts as a modulo: with
  // 1024 slots it keeps the low ten bits.
  return static_cast<std::size_t>(bits) & (table_.size() - 1);
}

std::optional<KnownHistory::Node> KnownHistory::find(const git_oid& id) const {
  // Before the first commit the table has no slots, and the probe below would index into nothing.
  if (ids_.empty()) return std::nullopt;
  for (std::size_t slot = slot_of(id);; slot = (slot + 1) & (table_.size() - 1)) {
    const Node node = table_[slot];
    if (node == kNone) return std::nullopt;
    if (git_oid_equal(&ids_[node], &id)) return node;
  }
}

void KnownHistory::index(Node node) {
  // With 1024 slots node 511 still fits (512 * 2), while node 512 gives 1026 and doubles the
  // table. The nodes indexed again have lower numbers, so they cannot trigger another growth.
  if ((std::size_t{node} + 1) * 2 > table_.size()) {
    table_.assign(std::max<std::size_t>(1024, table_.size() * 2), kNone);
    for (Node known = 0; known < node; ++known) index(known);
  }
  std::size_t slot = slot_of(ids_[node]);
  while (table_[slot] != kNone) slot = (slot + 1) & (table_.size() - 1);
  table_[slot] = node;
}

// A new id gets its node before its parents are read, so a commit reached along two branches is
// queued once.
KnownHistory::Node KnownHistory::discover(const git_oid& id, std::vector<Node>& to_read) {
  if (auto known = find(id)) return *known;
  const Node node = static_cast<Node>(ids_.size());
  ids_.push_back(id);
  lists_.push_back(Parents{});
  index(node);
  to_read.push_back(node);
  return node;
}

// Emptying single slots would break the probe runs that pass over them, so the table is cleared
// and the remaining ids are indexed again.
void KnownHistory::forget_from(std::size_t nodes, std::size_t parent_entries) {
  ids_.resize(nodes);
  lists_.resize(nodes);
  parents_.resize(parent_entries);
  table_.assign(table_.size(), kNone);
  for (Node node = 0; node < nodes; ++node) index(node);
}

std::optional<KnownHistory::Node> KnownHistory::add(HistoryParents& parents, const git_oid& tip,
                                                    std::uint64_t* read) {
  outgrown_ = false;
  if (auto known = find(tip)) return known;
  const std::size_t nodes_before = ids_.size();
  const std::size_t entries_before = parents_.size();
  std::vector<Node> to_read;
  const Node added = discover(tip, to_read);
  std::vector<git_oid> found;
  while (!to_read.empty()) {
    const Node node = to_read.back();
    to_read.pop_back();
    found.clear();
    const git_oid id = ids_[node];
    // Every new node is queued, so growth past the bound is seen on a later turn: with most_ at 2,
    // a tip with two new parents makes three ids, and the next turn rolls back.
    outgrown_ = ids_.size() > most_ || parents_.size() >= kNone;
    if (outgrown_ || !parents.read(id, found)) {
      forget_from(nodes_before, entries_before);
      return std::nullopt;
    }
    // Taken before the parents are appended; discover leaves parents_ alone, so the run stays
    // contiguous.
    lists_[node].first = static_cast<std::uint32_t>(parents_.size());
    lists_[node].count = static_cast<std::uint32_t>(found.size());
    for (const git_oid& parent : found) parents_.push_back(discover(parent, to_read));
    if (read != nullptr) ++*read;
  }
  return added;
}

std::uint64_t KnownHistory::mark(Node from, Marks& marks) const {
  // Rounded up to whole words: 65 nodes need two, and node 70 is bit 6 of the second.
  marks.assign((ids_.size() + 63) / 64, 0);
  auto mark_new = [&](Node node) {
    std::uint64_t& word = marks[node / 64];
    const std::uint64_t bit = std::uint64_t{1} << (node % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
  };
  std::uint64_t marked = 1;
  mark_new(from);
  std::vector<Node> to_visit{from};
  while (!to_visit.empty()) {
    const Parents list = lists_[to_visit.back()];
    to_visit.pop_back();
    for (std::uint32_t i = 0; i < list.count; ++i) {
      const Node parent = parents_[list.first + i];
      // Marking on push rather than on pop keeps a commit shared by several children from being
      // counted twice.
      if (mark_new(parent)) {
        ++marked;
        to_visit.push_back(parent);
      }
    }
  }
  return marked;
}

std::uint64_t KnownHistory::count(Node node) const {
  Marks marks;
  return mark(node, marks);
}

KnownHistory::Apart KnownHistory::apart(Node head, Node upstream) const {
  Marks from_head;
  Marks from_upstream;
  const std::uint64_t head_count = mark(head, from_head);
  const std::uint64_t upstream_count = mark(upstream, from_upstream);
  std::uint64_t both = 0;
  // Both bitmaps have the same length, as mark sizes them from ids_. If head reaches 5, upstream 4
  // and they share 3, the result is 2 ahead and 1 behind.
  for (std::size_t i = 0; i < from_head.size(); ++i) {
    both += static_cast<std::uint64_t>(std::popcount(from_head[i] & from_upstream[i]));
  }
  return Apart{head_count - both, upstream_count - both};
}

}  // namespace vantrel::git
