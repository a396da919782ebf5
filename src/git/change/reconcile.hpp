#pragma once
// Repairing files that HEAD has, that the index lacks, and that stand in the working folder
// (the state a sync can leave behind): copies equal to HEAD's are staged again, the others
// are listed for review.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

struct ReviewFile {
  std::string path;
  std::string description;
  std::string claude_message;  // a ready-made help request for an AI assistant
};

struct ReconcileResult {
  std::uint64_t auto_resolved = 0;
  std::vector<ReviewFile> needs_review;
};

void to_json(nlohmann::ordered_json& json, const ReviewFile& file);
void to_json(nlohmann::ordered_json& json, const ReconcileResult& result);

Result<ReconcileResult> reconcile_workdir(git_repository* repo);

// The same, leaving alone the files in `taken_out`: those the user had taken out of the index
// before the sync began, which the sync's reconciliation must not stage again.
Result<ReconcileResult> reconcile_after_sync(git_repository* repo,
                                             const std::vector<std::string>& taken_out);

// The help request for one file whose working copy differs from HEAD's.
std::string reconcile_help_request(std::string_view path, std::string_view synced,
                                   std::string_view local);

}  // namespace vantrel::git
