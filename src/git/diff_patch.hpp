#pragma once
// The patch view of one path: unified-diff rows of a working-tree side or of one commit.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/json_writer.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// One printed row: a hunk header ("H") or a line ("+", "-", " ").
struct PatchLine {
  std::string origin;
  std::string content;
  std::optional<std::uint32_t> old_lineno;
  std::optional<std::uint32_t> new_lineno;
};

struct PatchDiff {
  std::string file_path;  // as the caller passed it
  std::vector<PatchLine> lines;
  bool is_binary = false;
};

void to_json(nlohmann::ordered_json& out, const PatchLine& line);
void to_json(nlohmann::ordered_json& out, const PatchDiff& diff);
// The same text as the JSON forms above, written without building them.
void write_json(JsonWriter& out, const PatchDiff& diff);

// Staged: HEAD's tree (the empty tree when HEAD does not resolve) to the index.
// Unstaged: the index to the working folder; untracked files are not in it.
Result<PatchDiff> working_patch_diff(git_repository* repo, const std::string& path, bool staged);

// The commit against its first parent (no tree for a root commit), limited to `path`.
Result<PatchDiff> commit_patch_diff(git_repository* repo, const std::string& revision,
                                    const std::string& path);

// Prints `diff` in patch form and turns the printed lines into rows.
// "Failed to generate diff: {}" when the print fails.
Result<PatchDiff> collect_patch_lines(git_diff* diff, const std::string& path);

}  // namespace vantrel::git
