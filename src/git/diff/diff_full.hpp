#pragma once
// The full-file view of one file: every line of its new text, with the added lines marked and
// the removed lines placed after the line they followed.
#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff/diff_patch.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// What a patch says about the new text: which of its lines were added, and each removed line
// with the new line it follows (0: before the first line).
class LineMarks final : public PatchReader {
 public:
  void file(std::uint64_t old_size, std::uint64_t new_size) override;
  void hunk(std::string_view) override {}
  void line(char origin, std::string_view content, std::optional<std::uint32_t> old_lineno,
            std::optional<std::uint32_t> new_lineno) override;
  void binary() override { is_binary = true; }

  bool added(std::uint32_t line) const { return line < added_.size() && added_[line]; }

  // Calls `row(text)` for each line removed after new line `line`, in printed order. The
  // lines must be asked for in increasing order, each once.
  template <class Row>
  void removed_after(std::uint32_t line, Row&& row) {
    if (!sorted_) {
      // Patches print in line order, so this rarely moves anything.
      std::stable_sort(removed_.begin(), removed_.end(),
                       [](const Removed& a, const Removed& b) { return a.after < b.after; });
      sorted_ = true;
    }
    while (next_ < removed_.size() && removed_[next_].after < line) ++next_;
    for (; next_ < removed_.size() && removed_[next_].after == line; ++next_) {
      row(std::string_view(removed_text_).substr(removed_[next_].offset, removed_[next_].length));
    }
  }

  std::size_t removed_bytes() const { return removed_text_.size(); }

  bool is_binary = false;

 private:
  struct Removed {
    std::uint32_t after;
    std::size_t offset;  // in removed_text_
    std::size_t length;
  };

  std::uint32_t current_ = 0;
  std::vector<bool> added_;  // by line number
  std::vector<Removed> removed_;
  std::string removed_text_;
  std::size_t next_ = 0;
  bool sorted_ = false;
};

// The full-file answer of `new_text` (bytes as stored) with what `marks` says about its lines.
WrittenJson merged_full_json(const std::string& path, std::string_view new_text, LineMarks& marks);

// The answers of the full-file view: {"file_path", "lines": [{"line_num", "content",
// "change_type"}], "is_binary", "first_change_line"}. The patch marks the new text's lines,
// then the rows are written in one pass over the new text.
// The file as `revision` holds it, against the commit's first parent.
Result<WrittenJson> commit_full_json(git_repository* repo, const std::string& revision,
                                     const std::string& path);
// The index copy (staged) or the file on disk (unstaged), against the other side.
Result<WrittenJson> working_full_json(git_repository* repo, const std::string& path, bool staged);

}  // namespace vantrel::git
