/*
 * The repository state decides whether there is anything to do; then the index gives the conflict
 * count, and the commit being merged is compared with origin's tracking reference. Every refusal
 * comes before create_commit, the step that concludes the merge. A failed conflict count is
 * returned as an error, while a failure to read the merge heads or the tracking reference counts
 * as "not the sync's merge" and ends in a refusal.
 */
#include "git/change/merge_in_progress.hpp"

#include <vector>

#include "git/change/commit.hpp"
#include "git/lg2/handles.hpp"
#include "git/status/status.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {
namespace {

constexpr std::string_view kNotTheSyncs =
    "Cannot sync: a merge is in progress. Commit the resolved files to conclude it, then sync "
    "again; nothing was changed.";

// Counts files, not index entries: the iterator hands back the ancestor, ours and theirs of one
// path together, so a file with all three adds 1, not 3.
Result<std::size_t> conflicted_file_count(git_repository* repo) {
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail(git_error_text(code));
  }
  if (!git_index_has_conflicts(index.get())) return 0;
  lg2::IndexConflictIterator iterator;
  if (int code = git_index_conflict_iterator_new(lg2::out(iterator), index.get()); code < 0) {
    return fail(git_error_text(code));
  }
  std::size_t count = 0;
  const git_index_entry* ancestor = nullptr;
  const git_index_entry* ours = nullptr;
  const git_index_entry* theirs = nullptr;
  while (git_index_conflict_next(&ancestor, &ours, &theirs, iterator.get()) == 0) ++count;
  git_error_clear();
  return count;
}

std::vector<git_oid> merge_heads(git_repository* repo) {
  std::vector<git_oid> heads;
  auto collect = [](const git_oid* id, void* payload) {
    static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
    return 0;
  };
  if (git_repository_mergehead_foreach(repo, collect, &heads) < 0) {
    git_error_clear();
    heads.clear();
  }
  return heads;
}

// True when the merge brings in one commit of origin's copy of `branch`: the one it names now
// or an earlier one (a fetch may have moved it since the sync stopped).
bool merges_origin_copy(git_repository* repo, const std::string& branch) {
  const auto heads = merge_heads(repo);
  git_oid tracking;
  // A merge of several heads is refused even when one of them is origin's, and so is the empty
  // list that merge_heads gives after a failure.
  if (heads.size() != 1 ||
      git_reference_name_to_id(&tracking, repo, ("refs/remotes/origin/" + branch).c_str()) != 0) {
    git_error_clear();
    return false;
  }
  // Equality needs its own test because libgit2 does not count a commit as its own descendant. The
  // call below answers 1 for yes, 0 for no and a negative code on error; only 1 passes.
  if (git_oid_equal(&heads[0], &tracking)) return true;
  const int descends = git_graph_descendant_of(repo, &tracking, &heads[0]);
  git_error_clear();
  return descends == 1;
}

}  // namespace

Result<OpenMerge> conclude_resolved_sync_merge(git_repository* repo) {
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_MERGE) return OpenMerge::none;
  auto current = current_branch_name(repo);
  if (!current) return fail(current.error());
  const std::string& branch = *current;
  auto conflicted = conflicted_file_count(repo);
  if (!conflicted) return fail(conflicted.error());
  if (*conflicted > 0) {
    return fail("Cannot sync: the merge in progress still has " + std::to_string(*conflicted) +
                " conflicted file(s). Resolve them, then sync again to conclude the merge; "
                "nothing was changed.");
  }
  if (!merges_origin_copy(repo, branch)) return fail(std::string(kNotTheSyncs));
  log::repo().info("sync: concluding the merge whose conflicts are resolved");
  if (auto committed = create_commit(repo, "Merge remote-tracking branch 'origin/" + branch + "'");
      !committed) {
    return fail(committed.error());
  }
  return OpenMerge::concluded;
}

}  // namespace vantrel::git
