#pragma once
// The working-tree status of a repository, and the two facts about HEAD it is built from:
// the current branch's name and its distance to the upstream.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "git/walk/commit_count.hpp"
#include "util/result.hpp"

namespace vantrel::git {

class StatusCache;

// One row of the file list. A file can give a staged and an unstaged row.
struct FileChange {
  std::string path;
  std::string status;  // "modified", "added", "deleted", "untracked", "renamed", "conflicted"
  bool staged = false;
};

struct RepoStatus {
  std::string branch;
  std::vector<FileChange> files;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool has_conflicts = false;
  bool is_clean = true;
  bool has_remote = false;
};

struct AheadBehind {
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
};

void to_json(nlohmann::ordered_json& out, const FileChange& change);
void to_json(nlohmann::ordered_json& out, const RepoStatus& status);

// The file list with branch, counts, conflict flag and whether "origin" exists. Fails only
// when libgit2 cannot build the status list: "Failed to get status: {}". `counter`, when
// given, remembers history counts between calls.
// `cache`, when given, keeps the file rows and rescans only what changed; `settings` is the
// state of the configuration `repo` holds (see StatusCache::rows).
Result<RepoStatus> get_status(git_repository* repo, CommitCounter* counter = nullptr,
                              StatusCache* cache = nullptr, std::string_view settings = {});

// Commits of the current branch ahead of and behind its upstream. Without an upstream the
// whole history of HEAD counts as ahead. Fails on a detached or unborn HEAD.
Result<AheadBehind> ahead_behind(git_repository* repo, CommitCounter* counter = nullptr);

// HEAD's short name: the branch name, or "HEAD" when detached.
// "No HEAD found (empty repository?)" when HEAD does not resolve.
Result<std::string> current_branch_name(git_repository* repo);

}  // namespace vantrel::git
