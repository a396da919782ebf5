/*
 * Counts commits by trying the cheaper routes first: a remembered answer, the commit-graph, the
 * kept history, and at last libgit2's walk. A route that cannot give a whole answer returns none,
 * and the next one is tried. The counter's public methods hold the mutex while they use its shared
 * state, and call check_sources before anything kept is used, since that call drops answers whose
 * sources have changed. The free functions keep nothing between calls.
 */
#include "git/walk/commit_count.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "git/lg2/handles.hpp"
#include "git/store/oid_set.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace {

// The limit for each of the two lists of remembered answers, which are searched from front to
// back.
constexpr std::size_t kRemembered = 8;

// The length is passed because an id may contain zero bytes, which would otherwise end the string
// early.
std::string raw_id(const git_oid& id) {
  return std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
}

}  // namespace

namespace {

// A revision walk from `tip` as libgit2 gives it: the items it counts (one that fails to
// read counts, and a walk that fails twice in a row ends), the ids it read into `ids` when
// given; `complete` turns false when an item fails.
Result<std::uint64_t> walk_history(git_repository* repo, const git_oid& tip,
                                   std::vector<git_oid>* ids, bool& complete) {
  lg2::Revwalk walk;
  if (int code = git_revwalk_new(lg2::out(walk), repo); code < 0) return fail(git_error_text(code));
  if (int code = git_revwalk_push(walk.get(), &tip); code < 0) return fail(git_error_text(code));
  std::uint64_t count = 0;
  bool last_failed = false;
  git_oid id;
  for (;;) {
    int code = git_revwalk_next(&id, walk.get());
    if (code == GIT_ITEROVER) break;
    // Two failures in a row end the walk, and the second is not counted. Read, failed, read,
    // failed, failed gives 4, with `complete` false.
    const bool failed = code < 0;
    if (failed && last_failed) break;
    ++count;
    last_failed = failed;
    if (failed) {
      complete = false;
    } else if (ids != nullptr) {
      ids->push_back(id);
    }
  }
  // The failures are already part of the count, so no error text is left behind for a later call
  // to report.
  git_error_clear();
  return count;
}

}  // namespace

Result<std::uint64_t> count_by_walk(git_repository* repo, const git_oid& tip, bool* complete) {
  bool walked_whole = true;
  auto count = walk_history(repo, tip, nullptr, walked_whole);
  // Also written when the walk could not start, and then it is true; the result has to be looked
  // at first.
  if (complete != nullptr) *complete = walked_whole;
  return count;
}

std::optional<std::uint64_t> count_by_reading(git_repository* repo, const git_oid& tip) {
  // No shallow list is given, so each commit's written parents are followed.
  HistoryParents parents(repo, nullptr);
  auto ancestry = Ancestry::read(parents, tip);
  if (!ancestry) return std::nullopt;
  return ancestry->size();
}

namespace {

// The commits `tip` reaches: positions in the graph, and ids outside it (read through
// libgit2: commits written after the graph).
struct GraphReach {
  // One flag for each position in the graph; `count` is the number of flags set plus the size of
  // `outside`.
  std::vector<bool> in_graph;
  std::unordered_set<std::string> outside;
  std::uint64_t count = 0;
};

std::optional<GraphReach> reach_with_graph(git_repository* repo, const CommitGraph& graph,
                                           const git_oid& tip) {
  GraphReach reach;
  reach.in_graph.assign(graph.size(), false);
  std::vector<std::uint32_t> in_graph;  // positions still to visit
  std::vector<git_oid> outside;         // ids outside the graph still to visit

  // The graph is asked first, so an id is recorded either by position or in `outside`, not in
  // both. It is counted when it is first marked, which keeps a commit with several children from
  // counting twice.
  auto visit = [&](const git_oid& id) {
    if (auto position = graph.position(id)) {
      if (!reach.in_graph[*position]) {
        reach.in_graph[*position] = true;
        ++reach.count;
        in_graph.push_back(*position);
      }
    } else if (reach.outside.insert(raw_id(id)).second) {
      ++reach.count;
      outside.push_back(id);
    }
  };
  visit(tip);
  std::vector<std::uint32_t> parents;
  while (!in_graph.empty() || !outside.empty()) {
    // Commits outside the graph are looked up as objects, and their parents may lead into it. The
    // order of the two stacks does not change the result, as the loop runs until both are empty.
    if (!outside.empty()) {
      const git_oid id = outside.back();
      outside.pop_back();
      lg2::Commit commit;
      // One unreadable commit makes the whole count void, since its ancestors would be missing
      // from it. The error is cleared because the caller goes on to another route.
      if (git_commit_lookup(lg2::out(commit), repo, &id) < 0) {
        git_error_clear();
        return std::nullopt;
      }
      const unsigned parent_count = git_commit_parentcount(commit.get());
      for (unsigned i = 0; i < parent_count; ++i) {
        const git_oid* parent = git_commit_parent_id(commit.get(), i);
        if (parent == nullptr) return std::nullopt;
        visit(*parent);
      }
      continue;
    }
    const std::uint32_t position = in_graph.back();
    in_graph.pop_back();
    parents.clear();
    // Inside the graph, parents come as positions, so no object is read and no id is looked up.
    // Each position is used directly as an index into the flags.
    if (!graph.parents(position, parents)) return std::nullopt;
    for (std::uint32_t parent : parents) {
      if (!reach.in_graph[parent]) {
        reach.in_graph[parent] = true;
        ++reach.count;
        in_graph.push_back(parent);
      }
    }
  }
  return reach;
}

}  // namespace

std::optional<std::uint64_t> count_with_graph(git_repository* repo, const CommitGraph& graph,
                                              const git_oid& tip) {
  auto reach = reach_with_graph(repo, graph, tip);
  if (!reach) return std::nullopt;
  return reach->count;
}

std::optional<CommitCounter::Apart> apart_with_graph(git_repository* repo,
                                                     const CommitGraph& graph,
                                                     const git_oid& head, const git_oid& upstream) {
  auto from_head = reach_with_graph(repo, graph, head);
  if (!from_head) return std::nullopt;
  auto from_upstream = reach_with_graph(repo, graph, upstream);
  if (!from_upstream) return std::nullopt;
  // Commits reached from both sides are taken off each count. If head reaches 10, upstream 8 and
  // both share 7, the result is 3 ahead and 1 behind.
  std::uint64_t both = 0;
  for (std::uint32_t position = 0; position < graph.size(); ++position) {
    if (from_head->in_graph[position] && from_upstream->in_graph[position]) ++both;
  }
  // The lookup gives 0 or 1, so this adds the shared commits outside the graph. Both sides used
  // the same graph, so a shared commit is recorded the same way in each.
  for (const std::string& id : from_head->outside) both += from_upstream->outside.count(id);
  return CommitCounter::Apart{from_head->count - both, from_upstream->count - both,
                              CountRoute::graph};
}

namespace {

// How many of `ids` are not in `others`.
std::uint64_t count_outside(const std::vector<git_oid>& ids, const std::vector<git_oid>& others) {
  // Only `others` needs a set; `ids` is gone through once, so the work grows with the sum of the
  // two lengths, not their product.
  OidSet other_set;
  for (const git_oid& id : others) other_set.insert(id);
  return static_cast<std::uint64_t>(std::count_if(
      ids.begin(), ids.end(), [&](const git_oid& id) { return !other_set.contains(id); }));
}

}  // namespace

CommitCounter::Ways CommitCounter::check_sources(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  auto sources = common != nullptr ? read_count_sources(common) : std::nullopt;
  // Unreadable sources count as changed: everything kept is dropped, and with no Ways set only the
  // walk remains. The kept history goes too, because its parents were read under the old shallow
  // list. The graph stays, as current_graph checks it by its own stamp.
  if (!sources || sources != sources_) {
    known_.clear();
    known_apart_.clear();
    history_.reset();
    shallow_.reset();
    sources_ = std::move(sources);
    if (sources_ && !sources_->shallow.empty()) shallow_ = shallow_commits(sources_->shallow);
  }
  if (!sources_) return Ways{};
  Ways ways;
  ways.remember = true;
  const bool shallow = !sources_->shallow.empty();
  // Grafts, or a shallow file that yielded no list, rule out reading; answers may still be
  // remembered, but they come from the walk.
  ways.reading = sources_->grafts.empty() && (!shallow || shallow_.has_value());
  // git reads no commit-graph in a shallow repository: its parents are the written ones.
  ways.graph = ways.reading && !shallow;
  return ways;
}

const CommitGraph* CommitCounter::current_graph(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return nullptr;
  const auto objects = std::filesystem::path(common) / "objects";
  StampedFile file = stamp_file(objects / "info" / "commit-graph",
                                file_clock_now_ns() - kRacyStampMargin.count(),
                                RacyContent::trailing_checksum, graph_file_ ? &*graph_file_ : nullptr);
  // Both are dropped, so that a graph file appearing later is seen as new and loaded.
  if (!file.stamp.exists) {
    graph_file_.reset();
    graph_.reset();
    return nullptr;
  }
  if (graph_file_ != file) {
    // The stamp is kept even if the load then fails, so a graph that cannot be loaded is not tried
    // again until its file changes.
    graph_file_ = file;
    graph_ = CommitGraph::load(objects);
  }
  return graph_ ? &*graph_ : nullptr;
}

void CommitCounter::remember(const git_oid& tip, std::uint64_t count) {
  // The oldest answer makes room for the ninth. A hit does not move an entry, so the order is that
  // of arrival, not of last use.
  if (known_.size() == kRemembered) known_.erase(known_.begin());
  known_.push_back(KnownCount{tip, count});
}

std::optional<std::vector<KnownHistory::Node>> CommitCounter::known_nodes(
    HistoryParents& parents, const std::vector<git_oid>& tips, CountRoute& route) {
  if (!history_) history_.emplace(most_known_);
  // Has to be noted before the loop adds anything: it tells a first reading from an extension.
  const bool first = history_->size() == 0;
  std::uint64_t read = 0;
  std::vector<KnownHistory::Node> nodes;
  for (const git_oid& tip : tips) {
    auto node = history_->add(parents, tip, &read);
    if (!node) return std::nullopt;
    nodes.push_back(*node);
  }
  // Nothing read means kept. Otherwise a history that was empty before gives read, and one that
  // already held commits gives extended.
  route = read == 0 ? CountRoute::kept : first ? CountRoute::read : CountRoute::extended;
  return nodes;
}

Result<CommitCounter::Counted> CommitCounter::count_unremembered(
    git_repository* repo, const git_oid& tip, const Ways& ways, HistoryParents* parents,
    bool& exact_forever) {
  // Only the walk at the end can turn this false; the other routes give a whole answer or none.
  exact_forever = true;
  if (ways.graph) {
    if (const CommitGraph* graph = current_graph(repo)) {
      if (auto counted = count_with_graph(repo, *graph, tip)) {
        return Counted{*counted, CountRoute::graph};
      }
    }
  }
  if (ways.reading && parents != nullptr) {
    CountRoute route = CountRoute::read;
    // The node is used at once, while the history it belongs to is still in place under the
    // caller's lock.
    if (auto nodes = known_nodes(*parents, {tip}, route)) {
      return Counted{history_->count(nodes->front()), route};
    }
    // Larger than the kept history may grow: read and let go.
    if (history_->outgrown()) {
      // Reached only when size was the obstacle; after any other failure the walk below takes over
      // directly.
      if (auto whole = Ancestry::read(*parents, tip)) return Counted{whole->size(), CountRoute::read};
    }
  }
  auto walked = count_by_walk(repo, tip, &exact_forever);
  if (!walked) return fail(walked.error());
  return Counted{*walked, CountRoute::walked};
}

Result<std::uint64_t> CommitCounter::count(git_repository* repo, const git_oid& tip) {
  auto counted = count_traced(repo, tip);
  if (!counted) return fail(counted.error());
  return counted->count;
}

Result<CommitCounter::Counted> CommitCounter::count_traced(git_repository* repo,
                                                           const git_oid& tip) {
  // Held through the whole count, reading included, so simultaneous calls wait for each other. The
  // pointers to the graph and the shallow list lead into members and rely on this.
  std::lock_guard lock(mutex_);
  const Ways ways = check_sources(repo);
  if (ways.remember) {
    for (const auto& known : known_) {
      if (git_oid_equal(&known.tip, &tip)) return Counted{known.count, CountRoute::remembered};
    }
  }
  std::optional<HistoryParents> parents;
  // The reader points at the counter's own shallow list, so it is made after check_sources, which
  // may replace that list.
  if (ways.reading) parents.emplace(repo, shallow_ ? &*shallow_ : nullptr);
  bool exact_forever = true;
  auto counted = count_unremembered(repo, tip, ways, parents ? &*parents : nullptr, exact_forever);
  if (!counted) return fail(counted.error());
  // A walk that failed on an item may count differently once the object is there.
  if (ways.remember && exact_forever) remember(tip, counted->count);
  return *counted;
}

std::optional<CommitCounter::Apart> CommitCounter::apart_unremembered(
    git_repository* repo, const git_oid& head, const git_oid& upstream, const Ways& ways) {
  if (ways.graph) {
    if (const CommitGraph* graph = current_graph(repo)) {
      if (auto apart = apart_with_graph(repo, *graph, head, upstream)) return apart;
    }
  }
  // None here sends ahead_behind to its two libgit2 walks.
  if (!ways.reading) return std::nullopt;
  HistoryParents parents(repo, shallow_ ? &*shallow_ : nullptr);
  CountRoute route = CountRoute::read;
  // The nodes come back in the order of the tips, upstream first. The call to `apart` below takes
  // head from place 1 and upstream from place 0; changing one order alone would swap ahead and
  // behind.
  auto nodes = known_nodes(parents, {upstream, head}, route);
  if (!nodes) {
    // Larger than the kept history may grow: read and let go, as a count does (libgit2's
    // walk knows nothing of a shallow file).
    if (!history_->outgrown()) return std::nullopt;
    return apart_read_whole(parents, head, upstream);
  }
  const auto apart = history_->apart((*nodes)[1], (*nodes)[0]);
  return Apart{apart.ahead, apart.behind, route};
}

std::optional<CommitCounter::Apart> CommitCounter::apart_read_whole(HistoryParents& parents,
                                                                   const git_oid& head,
                                                                   const git_oid& upstream) {
  // Each set yields one side only, so both are read. With 100 shared commits, 3 more on head and 2
  // more on upstream, the upstream set holds 102 and head reaches 3 outside it; the head set holds
  // 103 and upstream reaches 2 outside it.
  const auto from_upstream = Ancestry::read(parents, upstream);
  if (!from_upstream) return std::nullopt;
  const auto ahead = from_upstream->reached_outside(parents, head);
  if (!ahead) return std::nullopt;
  const auto from_head = Ancestry::read(parents, head);
  if (!from_head) return std::nullopt;
  const auto behind = from_head->reached_outside(parents, upstream);
  if (!behind) return std::nullopt;
  return Apart{*ahead, *behind, CountRoute::read};
}

Result<CommitCounter::Apart> CommitCounter::ahead_behind(git_repository* repo,
                                                         const git_oid& head,
                                                         const git_oid& upstream) {
  // One commit: neither reaches a commit the other does not, whatever the history holds.
  if (git_oid_equal(&head, &upstream)) return Apart{0, 0, CountRoute::equal};
  // Taken after the test for equal tips, so that answer does not wait for a count in progress.
  std::lock_guard lock(mutex_);
  const Ways ways = check_sources(repo);
  if (ways.remember) {
    for (const auto& known : known_apart_) {
      // The pair is ordered: an answer for head A and upstream B is not used for the reverse
      // question.
      if (git_oid_equal(&known.head, &head) && git_oid_equal(&known.upstream, &upstream)) {
        return Apart{known.ahead, known.behind, CountRoute::remembered};
      }
    }
  }
  // The route is not stored, since a later hit reports itself as remembered.
  auto remember_apart = [&](const Apart& apart) {
    if (!ways.remember) return;
    if (known_apart_.size() == kRemembered) known_apart_.erase(known_apart_.begin());
    known_apart_.push_back(KnownApart{head, upstream, apart.ahead, apart.behind});
  };
  if (auto apart = apart_unremembered(repo, head, upstream, ways)) {
    remember_apart(*apart);
    return *apart;
  }
  // Shared by both walks, which only ever turn it false, so a failed item in either one keeps the
  // answer from being remembered.
  bool complete = true;
  std::vector<git_oid> head_ids;
  std::vector<git_oid> upstream_ids;
  if (auto walked = walk_history(repo, head, &head_ids, complete); !walked) {
    return fail(walked.error());
  }
  if (auto walked = walk_history(repo, upstream, &upstream_ids, complete); !walked) {
    return fail(walked.error());
  }
  // The lists hold only the ids that were read; unlike in `count`, failed items add nothing here.
  const Apart apart{count_outside(head_ids, upstream_ids), count_outside(upstream_ids, head_ids),
                    CountRoute::walked};
  if (complete) remember_apart(apart);
  return apart;
}

}  // namespace vantrel::git
