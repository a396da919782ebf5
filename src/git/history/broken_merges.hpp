#pragma once
// Finding local merge commits that were recorded with one parent, and the help text that
// explains how to repair them.
#include <git2.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

struct BrokenCommit {
  std::string id;        // 40 hex digits
  std::string short_id;  // first 8
  std::string message;   // trimmed
};

struct BrokenMergeReport {
  std::vector<BrokenCommit> broken;  // never empty
  std::string claude_message;
};

void to_json(nlohmann::ordered_json& out, const BrokenCommit& commit);
void to_json(nlohmann::ordered_json& out, const BrokenMergeReport& report);

// The broken merges among the commits that HEAD has and its upstream lacks; none when there
// are none (or no HEAD, branch, upstream or local commit to look at).
Result<std::optional<BrokenMergeReport>> detect_broken_merges_report(git_repository* repo);

// One line per commit: "  - {short_id} (parents: 1; message: \"{message}\")".
std::vector<std::string> format_broken_commit_lines(const std::vector<BrokenCommit>& commits);

}  // namespace vantrel::git
