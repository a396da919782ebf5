#pragma once
// The one-step sync: put local changes aside, take a safety snapshot, fetch "origin", merge
// its copy of the current branch (fast-forward or three-way), push unless conflicts remain,
// bring the local changes back and reconcile files that differ afterwards.
#include <git2.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "git/change/conflicts.hpp"
#include "git/change/reconcile.hpp"
#include "git/remote/remote_settings.hpp"
#include "util/result.hpp"

namespace vantrel::git {

struct SyncResult {
  // No conflicts and no failed push.
  bool success = false;
  std::string message;
  std::vector<ConflictInfo> conflicts;
  // A fast-forward or a three-way merge happened.
  bool pulled = false;
  bool pushed = false;
  // Absent when reconciliation failed or found nothing.
  std::optional<ReconcileResult> reconciled;
};

void to_json(nlohmann::ordered_json& json, const SyncResult& result);

// Gives back a SyncResult for every sync that gets past its merge; rejects with an error text
// when a step up to the merge fails. The user's uncommitted changes are never dropped: when
// they cannot be put back, they stay in the stash and the result says so. The SSH key and port
// of the fetch and the push come from `settings`.
Result<SyncResult> sync_with_remote(git_repository* repo, const RemoteSettings& settings);

}  // namespace vantrel::git
