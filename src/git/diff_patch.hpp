#pragma once
// The patch view of one path: unified-diff rows of a working-tree side or of one commit.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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
// One row of the lines array of the form above.
void write_patch_row(JsonWriter& out, std::string_view origin, std::string_view content,
                     std::optional<std::uint32_t> old_lineno,
                     std::optional<std::uint32_t> new_lineno);

// Takes the rows of a printed patch one at a time, while libgit2 still holds their text.
class PatchReader {
 public:
  virtual ~PatchReader() = default;
  // A file's patch starts; the sizes of its two sides as loaded.
  virtual void file(std::uint64_t old_size, std::uint64_t new_size) = 0;
  // "@@ -1,3 +1,4 @@".
  virtual void hunk(std::string_view header) = 0;
  // origin '+', '-' or ' '; the content as stored (line end included, bytes not checked).
  virtual void line(char origin, std::string_view content, std::optional<std::uint32_t> old_lineno,
                    std::optional<std::uint32_t> new_lineno) = 0;
  // A binary file's patch, which gives no rows.
  virtual void binary() = 0;
};

// Prints `diff` in patch form into `reader`. "Failed to generate diff: {}" when the print fails.
Status read_patch(git_diff* diff, PatchReader& reader);

// The patches of working_patch_diff and commit_patch_diff, with the same errors.
Status read_working_patch(git_repository* repo, const std::string& path, bool staged,
                          PatchReader& reader);
Status read_commit_patch(git_repository* repo, const std::string& revision,
                         const std::string& path, PatchReader& reader);

// Staged: HEAD's tree (the empty tree when HEAD does not resolve) to the index.
// Unstaged: the index to the working folder; untracked files are not in it.
Result<PatchDiff> working_patch_diff(git_repository* repo, const std::string& path, bool staged);

// The commit against its first parent (no tree for a root commit), limited to `path`.
Result<PatchDiff> commit_patch_diff(git_repository* repo, const std::string& revision,
                                    const std::string& path);

// The JSON text of working_patch_diff and commit_patch_diff, written as libgit2 prints the
// patch, without building the rows first.
Result<WrittenJson> working_patch_json(git_repository* repo, const std::string& path, bool staged);
Result<WrittenJson> commit_patch_json(git_repository* repo, const std::string& revision,
                                      const std::string& path);

}  // namespace vantrel::git
