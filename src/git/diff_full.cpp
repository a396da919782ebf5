/*
 * Builds the whole-file view of a change by laying patch rows over the new text. The patch is made
 * first and settles bad input and binary files; the new text is then read from the commit's tree,
 * the index or the disk, whichever is the new side of that patch. The two are joined by new-side
 * line number, so they must describe the same content for the marks to fall on the right lines.
 * The result becomes JSON either as a tree of values or straight through a JsonWriter.
 */
#include "git/diff_full.hpp"

#include <map>

#include "git/lg2/handles.hpp"
#include "git/revision.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

// The length comes from the blob, not from a terminator, so a NUL inside the content does not cut
// the text short.
std::string blob_text(git_blob* blob) {
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob));
  return lossy_utf8(std::string_view(bytes, static_cast<size_t>(git_blob_rawsize(blob))));
}

FileDiff binary_result(const std::string& path) { return FileDiff{path, {}, true, std::nullopt}; }

FileDiff merged_result(const std::string& path, std::string_view new_text, const PatchDiff& patch) {
  FileDiff result{path, build_full_file_lines(split_new_text(new_text), patch.lines), false, {}};
  result.first_change_line = count_leading_normal_lines(result.lines);
  return result;
}

// The file as the commit's tree holds it; empty when the tree has no such path.
Result<std::string> text_in_commit(git_repository* repo, const std::string& revision,
                                   const std::string& path) {
  auto commit = find_commit(repo, revision);
  if (!commit) return fail(commit.error());
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit->get()); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::TreeEntry entry;
  // A failed lookup counts as a deleted file, not as an error: the new text is empty, and the view
  // then holds only the removed rows.
  if (git_tree_entry_bypath(lg2::out(entry), tree.get(), path.c_str()) < 0) {
    git_error_clear();
    return std::string();
  }
  lg2::Object object;
  if (int code = git_tree_entry_to_object(lg2::out(object), repo, entry.get()); code < 0) {
    return fail(git_error_text(code));
  }
  // A path that names a directory gives a tree here, which cannot be peeled to a blob, so it ends
  // in an error.
  lg2::Object blob;
  if (int code = git_object_peel(lg2::out(blob), object.get(), GIT_OBJECT_BLOB); code < 0) {
    return fail(git_error_text(code));
  }
  return blob_text(reinterpret_cast<git_blob*>(blob.get()));
}

// The index copy at stage 0; empty when the index has no such entry.
Result<std::string> text_in_index(git_repository* repo, const std::string& path) {
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail(git_error_text(code));
  }
  // The entry belongs to the index and is not freed here; it stays valid only while the handle
  // above lives. A path in conflict has entries at stages 1 to 3 only, so it counts as missing.
  const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
  if (entry == nullptr) return std::string();
  lg2::Blob blob;
  if (int code = git_blob_lookup(lg2::out(blob), repo, &entry->id); code < 0) {
    return fail(git_error_text(code));
  }
  return blob_text(blob.get());
}

// The file on disk as UTF-8 (a link as its target text); empty when it cannot be read, lies
// beyond a symbolic link, is too large or is not valid UTF-8.
std::string text_on_disk(const std::filesystem::path& workdir, const std::string& path) {
  auto bytes = read_working_file(workdir, path);
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DiffLine& line) {
  out = nlohmann::ordered_json::object();
  out["line_num"] = line.line_num ? nlohmann::ordered_json(*line.line_num) : nullptr;
  out["content"] = line.content;
  out["change_type"] = line.change_type;
}

void to_json(nlohmann::ordered_json& out, const FileDiff& diff) {
  out = nlohmann::ordered_json::object();
  out["file_path"] = diff.file_path;
  out["lines"] = nlohmann::ordered_json::array();
  // push_back converts each line through the DiffLine overload above.
  for (const auto& line : diff.lines) out["lines"].push_back(line);
  out["is_binary"] = diff.is_binary;
  out["first_change_line"] =
      diff.first_change_line ? nlohmann::ordered_json(*diff.first_change_line) : nullptr;
}

// Names and order of the members must match to_json above, since both forms promise the same text.
void write_json(JsonWriter& out, const FileDiff& diff) {
  std::size_t text = 0;
  for (const auto& line : diff.lines) text += line.content.size();
  // An estimate of the output size, made before writing: 10 rows with 800 bytes of content give
  // 800 + 100 + 640 + 96 = 1636.
  out.expect(text + text / 8 + diff.lines.size() * 64 + 96);
  out.begin_object();
  out.member("file_path", diff.file_path);
  out.key("lines");
  out.begin_array();
  for (const auto& line : diff.lines) {
    out.begin_object();
    out.member("line_num", line.line_num);
    out.member("content", line.content);
    out.member("change_type", line.change_type);
    out.end_object();
  }
  out.end_array();
  out.member("is_binary", diff.is_binary);
  out.member("first_change_line", diff.first_change_line);
  out.end_object();
}

// "a\r\n\nb" gives "a", "" and "b". A last piece without "\n" is taken whole, so a "\r" at its end
// stays.
std::vector<std::string> split_new_text(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t stop = end;
    // The first test keeps an empty line from looking at the byte before its start, which for the
    // first line would lie outside the text.
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::vector<DiffLine> build_full_file_lines(const std::vector<std::string>& new_lines,
                                            const std::vector<PatchLine>& patch_lines) {
  // The new-side number of the last context or added row; 0 until one is seen. Removed rows do not
  // move it, so a run of them shares one key and keeps its order.
  std::uint32_t current = 0;
  std::vector<bool> added(new_lines.size() + 1, false);  // by line number
  std::size_t removed = 0;
  std::map<std::uint32_t, std::vector<std::string>> removed_after;
  for (const auto& row : patch_lines) {
    // Makes origin[0] valid for the switch. A hunk header "H" passes this test and falls to the
    // default case, leaving the position alone.
    if (row.origin.size() != 1) continue;
    switch (row.origin[0]) {
      case ' ':
        if (row.new_lineno) current = *row.new_lineno;
        break;
      case '+':
        if (row.new_lineno) {
          current = *row.new_lineno;
          // The patch may name lines the text does not have, for example when the file on disk was
          // read as empty.
          if (current < added.size()) added[current] = true;
        }
        break;
      case '-':
        removed_after[current].push_back(row.content);
        ++removed;
        break;
      default:
        break;
    }
  }

  std::vector<DiffLine> rows;
  rows.reserve(new_lines.size() + removed);
  auto add_removed_after = [&](std::uint32_t line) {
    auto found = removed_after.find(line);
    if (found == removed_after.end()) return;
    for (const auto& text : found->second) rows.push_back({std::nullopt, text, "removed"});
  };
  // Removals ahead of the first new line; for a deleted file this is the whole result.
  add_removed_after(0);
  for (size_t i = 0; i < new_lines.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(i + 1);
    rows.push_back({number, new_lines[i], added[number] ? "added" : "normal"});
    add_removed_after(number);
  }
  return rows;
}

// Gives an index into the merged rows, removed ones included: normal, removed, added gives 1. An
// empty list, or one without changes, gives none.
std::optional<std::uint64_t> count_leading_normal_lines(const std::vector<DiffLine>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].change_type != "normal") return i;
  }
  return std::nullopt;
}

Result<FileDiff> commit_full_diff(git_repository* repo, const std::string& revision,
                                  const std::string& path) {
  // Must come before the text is read: it rejects a path holding a NUL byte, which the C-string
  // lookups in the tree and the index would cut short.
  auto patch = commit_patch_diff(repo, revision, path);
  if (!patch) return fail(patch.error());
  if (patch->is_binary) return binary_result(path);
  auto text = text_in_commit(repo, revision, path);
  if (!text) return fail(text.error());
  return merged_result(path, *text, *patch);
}

Result<FileDiff> working_full_diff(git_repository* repo, const std::string& path, bool staged) {
  auto patch = working_patch_diff(repo, path, staged);
  if (!patch) return fail(patch.error());
  if (patch->is_binary) return binary_result(path);
  if (staged) {
    auto text = text_in_index(repo, path);
    if (!text) return fail(text.error());
    return merged_result(path, *text, *patch);
  }
  const char* workdir = git_repository_workdir(repo);
  // Checked here because a null pointer cannot be turned into the filesystem path that
  // text_on_disk takes.
  if (workdir == nullptr) return fail("Repository has no working directory");
  return merged_result(path, text_on_disk(workdir, path), *patch);
}

}  // namespace vantrel::git
