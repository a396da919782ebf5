#pragma once
// Merge conflicts: listing the conflicted files with the text of each side, and marking files
// resolved once they hold no conflict markers.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

struct ConflictInfo {
  std::string file_path;
  std::string local_content;   // the lines of the local sections, each ending in "\n"
  std::string remote_content;  // the lines of the remote sections
  std::string base_content;    // the lines of the base sections (diff3 style)
  std::string description;
  std::string claude_message;  // a ready-made help request for an AI assistant
};

void to_json(nlohmann::ordered_json& json, const ConflictInfo& conflict);

inline constexpr std::string_view kConflictMarkersLeft =
    "File still contains conflict markers. Please resolve the conflicts first (edit the file or "
    "use Claude in VS Code).";

// The conflicted files in the order of the index's conflict iterator.
Result<std::vector<ConflictInfo>> list_conflicts(git_repository* repo);

// Marks one conflicted file (path relative to the working folder) resolved: stages it once it
// holds no conflict markers, or stages its deletion when the user deleted it. A path that is
// not in conflict is refused, and so is one beyond a symbolic link.
Status resolve_conflict_file(git_repository* repo, const std::string& path);

// Stages every conflicted file that exists and holds no conflict markers. Gives back how many
// files were staged.
Result<std::uint64_t> resolve_all_conflict_files(git_repository* repo);

// Cuts `text` into its local, remote and base sections (the other fields stay empty).
ConflictInfo split_conflict_sections(std::string_view text);

// The help request for one conflicted file.
std::string conflict_help_request(std::string_view path, std::string_view local,
                                  std::string_view remote, std::string_view whole_file);

}  // namespace vantrel::git
