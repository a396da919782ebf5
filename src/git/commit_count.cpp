/*
 * Counts the commits reachable from a tip, trying cheap ways before costly ones. The counter holds
 * one lock while it looks among remembered tips, then tries the commit-graph, the difference from
 * the newest remembered tip, a traversal of written parents and at last a revision walk. A way
 * that cannot finish gives no number and the next starts afresh, so partial counts are never
 * mixed. Newly counted tips are remembered, which also gives the difference step its base.
 */
#include "git/commit_count.hpp"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "git/commit_parents_reader.hpp"
#include "git/lg2/handles.hpp"
#include "git/oid_set.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace {

constexpr std::size_t kRemembered = 8;

// In a shallow repository or one with grafts the parents written in the commits (and in a
// commit-graph file) are not the ones the history shows there: git reads no commit-graph
// there, and only a revision walk counts.
bool written_parents_apply(const std::filesystem::path& common_dir) {
  std::error_code error;
  return !std::filesystem::exists(common_dir / "shallow", error) &&
         !std::filesystem::exists(common_dir / "info" / "grafts", error);
}

// The id's bytes as a hashable key; the length is given because an id may hold zero bytes.
std::string raw_id(const git_oid& id) {
  return std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
}

}  // namespace

Result<std::uint64_t> count_by_walk(git_repository* repo, const git_oid& tip) {
  lg2::Revwalk walk;
  if (int code = git_revwalk_new(lg2::out(walk), repo); code < 0) return fail(git_error_text(code));
  if (int code = git_revwalk_push(walk.get(), &tip); code < 0) return fail(git_error_text(code));
  std::uint64_t count = 0;
  bool last_failed = false;
  git_oid id;
  for (;;) {
    int code = git_revwalk_next(&id, walk.get());
    if (code == GIT_ITEROVER) break;
    const bool failed = code < 0;
    // One failure counts as an item and the walk goes on; a second in a row ends it uncounted. Two
    // commits followed by two failures therefore give 3.
    if (failed && last_failed) break;
    ++count;
    last_failed = failed;
  }
  git_error_clear();
  return count;
}

std::optional<std::uint64_t> count_by_reading(git_repository* repo, const git_oid& tip) {
  CommitParentsReader reader(repo);
  OidSet seen;
  // Ids are marked when found, not when visited, so a commit reached by two paths is stacked and
  // counted once. A merge whose two parents share one root parent gives 4.
  seen.insert(tip);
  std::vector<git_oid> to_visit{tip};
  std::vector<git_oid> parents;
  std::uint64_t count = 0;
  while (!to_visit.empty()) {
    const git_oid id = to_visit.back();
    to_visit.pop_back();
    parents.clear();
    if (!reader.read(id, parents)) return std::nullopt;
    ++count;
    for (const git_oid& parent : parents) {
      if (seen.insert(parent)) to_visit.push_back(parent);
    }
  }
  return count;
}

std::optional<std::uint64_t> count_with_graph(git_repository* repo, const CommitGraph& graph,
                                              const git_oid& tip) {
  std::vector<bool> seen(graph.size(), false);
  std::unordered_set<std::string> seen_outside;
  std::vector<std::uint32_t> in_graph;  // positions still to visit
  std::vector<git_oid> outside;         // ids outside the graph still to visit
  std::uint64_t count = 0;

  // Marks and counts a commit on first sight, by its position when the graph has it, else by its
  // id. Commits newer than the graph file thus join the same count.
  auto visit = [&](const git_oid& id) {
    if (auto position = graph.position(id)) {
      if (!seen[*position]) {
        seen[*position] = true;
        ++count;
        in_graph.push_back(*position);
      }
    } else if (seen_outside.insert(raw_id(id)).second) {
      ++count;
      outside.push_back(id);
    }
  };
  visit(tip);
  std::vector<std::uint32_t> parents;
  while (!in_graph.empty() || !outside.empty()) {
    if (!outside.empty()) {
      const git_oid id = outside.back();
      outside.pop_back();
      lg2::Commit commit;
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
    // Parents come back as positions, so from here the traversal stays inside the graph and needs
    // no id lookups.
    const std::uint32_t position = in_graph.back();
    in_graph.pop_back();
    parents.clear();
    if (!graph.parents(position, parents)) return std::nullopt;
    for (std::uint32_t parent : parents) {
      if (!seen[parent]) {
        seen[parent] = true;
        ++count;
        in_graph.push_back(parent);
      }
    }
  }
  return count;
}

// Gives a pointer into graph_, which a later call may replace, so the caller must hold mutex_
// while using it.
const CommitGraph* CommitCounter::current_graph(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (common == nullptr) return nullptr;
  const std::filesystem::path common_dir(common);
  if (!written_parents_apply(common_dir)) return nullptr;
  const auto objects = common_dir / "objects";
  struct stat info {};
  if (::stat((objects / "info" / "commit-graph").c_str(), &info) != 0) {
    graph_file_.reset();
    graph_.reset();
    return nullptr;
  }
  const GraphFile file{static_cast<std::uint64_t>(info.st_size),
                       std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                       static_cast<std::uint64_t>(info.st_ino)};
  // The stamp is kept even when loading gives no graph, so an unusable file is not read again
  // until it changes. It was taken before the load, so a file swapped in between shows up as a
  // different stamp at the next call.
  if (graph_file_ != file) {
    graph_file_ = file;
    graph_ = CommitGraph::load(objects);
  }
  return graph_ ? &*graph_ : nullptr;
}

void CommitCounter::remember(const git_oid& tip, std::uint64_t count) {
  // With eight tips held, a ninth pushes out the one added first.
  if (known_.size() == kRemembered) known_.erase(known_.begin());
  known_.emplace_back(tip, count);
}

Result<std::uint64_t> CommitCounter::count(git_repository* repo, const git_oid& tip) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, count] : known_) {
    if (git_oid_equal(&id, &tip)) return count;
  }
  if (const CommitGraph* graph = current_graph(repo)) {
    if (auto counted = count_with_graph(repo, *graph, tip)) {
      remember(tip, *counted);
      return *counted;
    }
  }
  if (!known_.empty()) {
    // The commits of the new tip are those of the last one, plus the ones only the new tip
    // reaches, less the ones only the last one reached.
    const auto [last_id, last_count] = known_.back();
    // With 100 commits at the last tip, 3 ahead and 1 behind, the new tip has 102. The comparison
    // below keeps the unsigned subtraction from wrapping.
    size_t ahead = 0;
    size_t behind = 0;
    if (git_graph_ahead_behind(&ahead, &behind, repo, &tip, &last_id) == 0 &&
        last_count + ahead >= behind) {
      const std::uint64_t counted = last_count + ahead - behind;
      remember(tip, counted);
      return counted;
    }
    git_error_clear();
  }
  const char* common = git_repository_commondir(repo);
  if (common != nullptr && written_parents_apply(common)) {
    if (auto counted = count_by_reading(repo, tip)) {
      remember(tip, *counted);
      return *counted;
    }
  }
  auto counted = count_by_walk(repo, tip);
  // A failed walk is not remembered, so the next call tries again.
  if (counted) remember(tip, *counted);
  return counted;
}

}  // namespace vantrel::git
