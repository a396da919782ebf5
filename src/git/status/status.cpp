#include "git/status/status.hpp"

#include "git/status/status_cache.hpp"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "git/status/candidate_index.hpp"
#include "git/status/ignore_sources.hpp"
#include "git/status/ignored_folders.hpp"
#include "git/store/index_file.hpp"
#include "git/lg2/index_swap.hpp"
#include "git/status/status_candidates.hpp"
#include "git/status/status_sources.hpp"

#include "git/lg2/handles.hpp"
#include "git/operation_timer.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

constexpr unsigned kIndexBits = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED |
                                GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED;
constexpr unsigned kWorkdirBits = GIT_STATUS_WT_NEW | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED;

std::string entry_path(const git_status_entry& entry) {
  const git_diff_delta* delta = entry.head_to_index != nullptr ? entry.head_to_index
                                                                : entry.index_to_workdir;
  if (delta == nullptr || delta->old_file.path == nullptr) return {};
  std::string path = delta->old_file.path;
  return is_valid_utf8(path) ? path : std::string();
}

const char* staged_status(unsigned bits) {
  if (bits & GIT_STATUS_INDEX_NEW) return "added";
  if (bits & GIT_STATUS_INDEX_MODIFIED) return "modified";
  if (bits & GIT_STATUS_INDEX_DELETED) return "deleted";
  return "renamed";
}

const char* unstaged_status(unsigned bits) {
  if (bits & GIT_STATUS_WT_NEW) return "untracked";
  if (bits & GIT_STATUS_WT_MODIFIED) return "modified";
  return "deleted";
}

void add_rows(const git_status_entry& entry, std::vector<FileChange>& rows) {
  const unsigned bits = entry.status;
  if (bits & GIT_STATUS_CONFLICTED) {
    rows.push_back({entry_path(entry), "conflicted", false});
    return;
  }
  if (bits & kIndexBits) rows.push_back({entry_path(entry), staged_status(bits), true});
  if (bits & kWorkdirBits) rows.push_back({entry_path(entry), unstaged_status(bits), false});
}

// The path libgit2 orders the entry by.
std::string order_key(const git_status_entry& entry) {
  const git_diff_delta* delta = entry.index_to_workdir != nullptr ? entry.index_to_workdir
                                                                  : entry.head_to_index;
  if (delta == nullptr || delta->new_file.path == nullptr) return {};
  return delta->new_file.path;
}

bool has_origin(git_repository* repo) {
  lg2::Remote remote;
  bool found = git_remote_lookup(lg2::out(remote), repo, "origin") == 0;
  git_error_clear();
  return found;
}

// From this many tracked files on, the first look at the tree is shared out to threads.
constexpr size_t kSharedScanFrom = 1024;

// Threads for the first look at `tracked` files: about one per thousand files, as many as the
// machine has up to eight. Each thread costs more to start than a few hundred files take to
// look at.
unsigned scan_threads(size_t tracked) {
  const unsigned most = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  return static_cast<unsigned>(std::clamp<size_t>(1 + tracked / 1000, 2, most));
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const FileChange& change) {
  out = nlohmann::ordered_json::object();
  out["path"] = change.path;
  out["status"] = change.status;
  out["staged"] = change.staged;
}

void to_json(nlohmann::ordered_json& out, const RepoStatus& status) {
  out = nlohmann::ordered_json::object();
  out["branch"] = status.branch;
  out["files"] = nlohmann::ordered_json::array();
  for (const auto& file : status.files) out["files"].push_back(file);
  out["ahead"] = status.ahead;
  out["behind"] = status.behind;
  out["has_conflicts"] = status.has_conflicts;
  out["is_clean"] = status.is_clean;
  out["has_remote"] = status.has_remote;
}

Result<std::vector<StatusEntry>> scan_status_paths(git_repository* repo,
                                                   const std::vector<std::string>& paths,
                                                   git_status_show_t show) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = show;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                  GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  std::vector<char*> specs;
  for (const auto& path : paths) specs.push_back(const_cast<char*>(path.c_str()));
  if (!specs.empty()) {
    // Paths are taken as they stand, never as patterns.
    options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    options.pathspec = {specs.data(), specs.size()};
  }
  lg2::StatusList list;
  if (int code = git_status_list_new(lg2::out(list), repo, &options); code < 0) {
    return fail("Failed to get status: " + git_error_text(code));
  }
  const size_t count = git_status_list_entrycount(list.get());
  std::vector<StatusEntry> entries;
  entries.reserve(count);
  IgnoredFolders ignored(repo);
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr) continue;
    StatusEntry kept{order_key(*entry), {}, (entry->status & GIT_STATUS_INDEX_RENAMED) != 0};
    if (entry->status == GIT_STATUS_WT_NEW && ignored.below_ignored_folder(kept.key)) continue;
    add_rows(*entry, kept.rows);
    entries.push_back(std::move(kept));
  }
  return entries;
}

Result<std::vector<StatusEntry>> scan_candidates(git_repository* repo,
                                                 const StatusCandidates& candidates,
                                                 git_status_show_t show, bool& own_index) {
  const auto index = std::filesystem::path(git_repository_path(repo)) / "index";
  auto narrow = candidate_index(index, candidates.index, candidates.paths);
  own_index = narrow.has_value();
  if (!narrow) return scan_status_paths(repo, candidates.paths, show);
  // The handle reads its own index afresh when next asked for it.
  lg2::HandleIndexSwap swap(repo, narrow->get());
  return scan_status_paths(repo, candidates.paths, show);
}

namespace {

// The scan itself, from the candidates found (nothing when there are none to go by).
Result<WholeScan> scan_found(git_repository* repo, bool with_facts,
                             std::optional<StatusCandidates> candidates) {
  const auto index = std::filesystem::path(git_repository_path(repo)) / "index";
  const size_t tracked = index_entry_count(index).value_or(0);
  // Past about half the tree, one scan of everything is the quicker way.
  if (candidates && candidates->paths.size() <= tracked / 2) {
    // With nothing staged, HEAD's tree adds nothing to what the working files give.
    const auto show = candidates->staged ? GIT_STATUS_SHOW_INDEX_AND_WORKDIR
                                         : GIT_STATUS_SHOW_WORKDIR_ONLY;
    bool own_index = true;
    auto entries = candidates->paths.empty()
                       ? Result<std::vector<StatusEntry>>()
                       : scan_candidates(repo, *candidates, show, own_index);
    if (entries && file_stamp(index) == candidates->index) {
      return WholeScan{std::move(*entries), std::move(candidates->facts),
                       own_index ? "candidates" : "candidates, whole index"};
    }
  }
  candidates.reset();
  // The tracked repositories' states are read before the scan: one that changes meanwhile
  // differs from what is kept at the next status.
  std::map<std::string, std::string> states;
  if (with_facts) states = gitlink_states(repo);
  auto entries = scan_status_paths(repo, {});
  if (!entries) return fail(entries.error());
  std::optional<TrackedFacts> facts;
  if (with_facts && (facts = tracked_facts(repo))) facts->gitlink_states = std::move(states);
  return WholeScan{std::move(*entries), std::move(facts), "whole"};
}

// Hands back to the system, when it goes, what the threads of a first look freed: their heap
// would otherwise keep it, a little more after every whole scan. It goes after the scan that
// follows the look, which reuses that memory instead of having it faulted in afresh.
class LookedHeap {
 public:
  LookedHeap() = default;
  LookedHeap(const LookedHeap&) = delete;
  LookedHeap& operator=(const LookedHeap&) = delete;
  ~LookedHeap() {
    if (looked_) ::malloc_trim(0);
  }
  void looked() { looked_ = true; }

 private:
  bool looked_ = false;
};

// The candidates of a tree large enough for the threaded first look; nothing otherwise.
std::optional<StatusCandidates> whole_tree_candidates(git_repository* repo, bool with_facts,
                                                      LookedHeap& heap) {
  const auto index = std::filesystem::path(git_repository_path(repo)) / "index";
  const size_t tracked = index_entry_count(index).value_or(0);
  if (tracked < kSharedScanFrom) return std::nullopt;
  heap.looked();
  return status_candidates(repo, scan_threads(tracked), with_facts);
}

}  // namespace

Result<WholeScan> scan_whole_tree(git_repository* repo, bool with_facts) {
  LookedHeap heap;
  return scan_found(repo, with_facts, whole_tree_candidates(repo, with_facts, heap));
}

CheckedScan scan_checked_tree(git_repository* repo, bool with_facts) {
  LookedHeap heap;
  CheckedScan checked;
  auto candidates = whole_tree_candidates(repo, with_facts, heap);
  if (candidates) {
    checked.ignore_check = "with the scan";
    checked.readable = check_ignore_sources_seen(repo, std::move(candidates->seen),
                                                 candidates->facts.gitlinks);
  } else {
    checked.ignore_check = "whole";
    checked.readable = check_ignore_sources(repo);
  }
  if (checked.readable) checked.scanned = scan_found(repo, with_facts, std::move(candidates));
  return checked;
}

Result<std::vector<StatusEntry>> scan_status_entries(git_repository* repo) {
  auto scanned = scan_whole_tree(repo, false);
  if (!scanned) return fail(scanned.error());
  return std::move(scanned->entries);
}

Result<RepoStatus> get_status(git_repository* repo, CommitCounter* counter, StatusCache* cache,
                              std::string_view settings) {
  OperationTimer timer("get_status");
  RepoStatus status;
  status.branch = current_branch_name(repo).value_or("(no commits)");

  if (cache != nullptr) {
    auto rows = cache->rows(repo, settings);
    if (!rows) return fail(rows.error());
    status.files = std::move(*rows);
  } else {
    auto checked = scan_checked_tree(repo, false);
    if (!checked.readable) return fail(checked.readable.error());
    if (!checked.scanned) return fail(checked.scanned.error());
    for (auto& entry : checked.scanned->entries) {
      for (auto& row : entry.rows) status.files.push_back(std::move(row));
    }
  }
  status.has_conflicts =
      std::any_of(status.files.begin(), status.files.end(),
                  [](const FileChange& row) { return row.status == "conflicted"; });

  if (auto counts = ahead_behind(repo, counter)) {
    status.ahead = counts->ahead;
    status.behind = counts->behind;
  }
  status.has_remote = has_origin(repo);
  status.is_clean = status.files.empty();
  return status;
}

Result<AheadBehind> ahead_behind(git_repository* repo, CommitCounter* counter) {
  lg2::Reference head;
  if (int code = git_repository_head(lg2::out(head), repo); code < 0) return fail(git_error_text(code));
  const git_oid* head_id = git_reference_target(head.get());
  if (head_id == nullptr) return fail("No HEAD target");

  const char* shorthand = git_reference_shorthand(head.get());
  std::string name = shorthand != nullptr && is_valid_utf8(shorthand) ? shorthand : "";
  lg2::Reference branch;
  if (int code = git_branch_lookup(lg2::out(branch), repo, name.c_str(), GIT_BRANCH_LOCAL); code < 0) {
    return fail(git_error_text(code));
  }

  CommitCounter once;
  CommitCounter& counting = counter != nullptr ? *counter : once;
  lg2::Reference upstream;
  if (git_branch_upstream(lg2::out(upstream), branch.get()) < 0) {
    git_error_clear();
    auto ahead = counting.count(repo, *head_id);
    if (!ahead) return fail(ahead.error());
    return AheadBehind{*ahead, 0};
  }
  const git_oid* upstream_id = git_reference_target(upstream.get());
  if (upstream_id == nullptr) return fail("No upstream target");
  auto apart = counting.ahead_behind(repo, *head_id, *upstream_id);
  if (!apart) return fail(apart.error());
  return AheadBehind{apart->ahead, apart->behind};
}

Result<std::string> current_branch_name(git_repository* repo) {
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) < 0) {
    git_error_clear();
    return fail("No HEAD found (empty repository?)");
  }
  const char* shorthand = git_reference_shorthand(head.get());
  if (shorthand == nullptr || !is_valid_utf8(shorthand)) return std::string("HEAD");
  return std::string(shorthand);
}

}  // namespace vantrel::git
