#pragma once
// The full-file view of one file: every line of its new text, with the added lines marked and
// the removed lines placed after the line they followed.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff_patch.hpp"
#include "util/result.hpp"

namespace vantrel::git {

struct DiffLine {
  std::optional<std::uint32_t> line_num;  // 1-based line of the new text; none when removed
  std::string content;
  std::string change_type;  // "normal", "added", "removed"
};

struct FileDiff {
  std::string file_path;
  std::vector<DiffLine> lines;
  bool is_binary = false;
  std::optional<std::uint64_t> first_change_line;  // position in lines, not a line number
};

void to_json(nlohmann::ordered_json& out, const DiffLine& line);
void to_json(nlohmann::ordered_json& out, const FileDiff& diff);
// The same text as the JSON forms above, written without building them.
void write_json(JsonWriter& out, const FileDiff& diff);
// One row of the lines array of the form above.
void write_full_row(JsonWriter& out, std::optional<std::uint32_t> line_num,
                    std::string_view content, std::string_view change_type);

// The file as `revision` holds it, against the commit's first parent.
Result<FileDiff> commit_full_diff(git_repository* repo, const std::string& revision,
                                  const std::string& path);

// The index copy (staged) or the file on disk (unstaged), against the other side.
Result<FileDiff> working_full_diff(git_repository* repo, const std::string& path, bool staged);

// The JSON text of commit_full_diff and working_full_diff: the patch marks the new text's lines,
// then the rows are written in one pass over the new text, without building them first.
Result<WrittenJson> commit_full_json(git_repository* repo, const std::string& revision,
                                     const std::string& path);
Result<WrittenJson> working_full_json(git_repository* repo, const std::string& path, bool staged);

// Merges the new text's lines with the patch rows.
std::vector<DiffLine> build_full_file_lines(const std::vector<std::string>& new_lines,
                                            const std::vector<PatchLine>& patch_lines);

// The position of the first row that is not "normal".
std::optional<std::uint64_t> count_leading_normal_lines(const std::vector<DiffLine>& lines);

// Splits at "\n" (dropping a "\r" right before it); a final "\n" starts no empty line.
std::vector<std::string> split_new_text(std::string_view text);

}  // namespace vantrel::git
