#pragma once
// The patch view of one path: unified-diff rows of a working-tree side or of one commit.
#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_writer.hpp"
#include "util/result.hpp"

namespace vantrel::git {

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

// Staged: HEAD's tree (the empty tree when HEAD does not resolve) to the index.
// Unstaged: the index to the working folder; untracked files are not in it.
// Errors: the libgit2 error text, or "Failed to generate diff: {}" from the print.
Status read_working_patch(git_repository* repo, const std::string& path, bool staged,
                          PatchReader& reader);
// The commit against its first parent (no tree for a root commit), limited to `path`. Errors:
// "Commit not found '{}': {}", "Not a commit '{}': {}", or those of the working side.
Status read_commit_patch(git_repository* repo, const std::string& revision,
                         const std::string& path, PatchReader& reader);

// The answers of the patch view: {"file_path", "lines": [{"origin", "content", "old_lineno",
// "new_lineno"}], "is_binary"}, each row written as libgit2 prints it.
Result<WrittenJson> working_patch_json(git_repository* repo, const std::string& path, bool staged);
Result<WrittenJson> commit_patch_json(git_repository* repo, const std::string& revision,
                                      const std::string& path);

}  // namespace vantrel::git
