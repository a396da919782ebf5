/*
 * Computes two kinds of answer for a path, the patch alone and the whole new text with removed
 * lines woven in, for a commit or for either side of the index. A query builds a libgit2 diff, and
 * printing it fills a Patch through a callback. The patch answer dumps those rows directly; the
 * full answers start from the same Patch, stop early if it is binary, and otherwise fetch the new
 * text and merge the two. An error at any step is returned in place of an answer.
 */
#pragma once
// The diff answers computed the plain way, as the engine's description gives them step by
// step: libgit2's printed patch kept as rows, the new text read whole and split into lines,
// the two merged through a map, and each answer built as a JSON tree and dumped. The engine
// writes the same answers in one pass while libgit2 prints; its tests compare the two.
#include <git2.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/lg2/handles.hpp"
#include "git/walk/revision.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/result.hpp"
#include "util/text.hpp"

namespace vantrel::test::reference {

using Json = nlohmann::ordered_json;

// Origin is "H", " ", "-" or "+". A number is absent where that side has no such line: both for
// "H", the new one for "-", the old one for "+".
struct PatchRow {
  std::string origin;
  std::string content;  // made valid UTF-8
  std::optional<std::uint32_t> old_lineno, new_lineno;
};

// Holds the rows of all files the path matches, so a folder can give rows and is_binary together.
struct Patch {
  std::vector<PatchRow> rows;
  bool is_binary = false;
};

inline Json number_or_null(const std::optional<std::uint64_t>& n) { return n ? Json(*n) : Json(nullptr); }

// Indent -1 writes one compact line, and multi-byte characters stay unescaped. The replace handler
// matters for the path, which is stored as given: invalid UTF-8 in it becomes replacement
// characters instead of an exception.
inline std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// git_diff_print calls this for each piece of the patch; returning 0 lets the printing go on.
inline int keep_row(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line,
                    void* payload) {
  auto& patch = *static_cast<Patch*>(payload);
  // Tested before the origin, so no header or content of a binary file becomes a row.
  if (delta->flags & GIT_DIFF_FLAG_BINARY) {
    patch.is_binary = true;
    return 0;
  }
  // libgit2 passes -1 for the side on which the line does not exist.
  auto number = [](int n) { return n < 0 ? std::nullopt : std::optional<std::uint32_t>(n); };
  switch (line->origin) {
    // The EOFNL pieces hold the "no newline at end of file" marker. The row before already shows
    // this by its content lacking "\n".
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_BINARY:
      return 0;
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
      // A file header comes without a hunk and adds no row. The hunk text is rebuilt from the
      // numbers, so a count of one is written out, as in "@@ -1,1 +1,1 @@", and no text follows
      // the closing "@@".
      if (hunk != nullptr) {
        patch.rows.push_back({"H",
                              "@@ -" + std::to_string(hunk->old_start) + "," + std::to_string(hunk->old_lines) +
                                  " +" + std::to_string(hunk->new_start) + "," +
                                  std::to_string(hunk->new_lines) + " @@",
                              std::nullopt, std::nullopt});
      }
      return 0;
    case GIT_DIFF_LINE_DELETION:
    case GIT_DIFF_LINE_ADDITION:
    default:
      break;
  }
  const std::string origin = line->origin == GIT_DIFF_LINE_DELETION   ? "-"
                             : line->origin == GIT_DIFF_LINE_ADDITION ? "+"
                                                                      : " ";
  // The content is not NUL-terminated; only content_len bounds it.
  patch.rows.push_back({origin, lossy_utf8(std::string_view(line->content, line->content_len)),
                        number(line->old_lineno), number(line->new_lineno)});
  return 0;
}

// Default options with the one path, matched literally, as the engine matches it.
inline git_diff_options path_options(const std::string& path, char** spec) {
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  // The options point to spec, and spec to the characters of path, so the caller must keep both
  // alive until the diff is made.
  spec[0] = const_cast<char*>(path.c_str());
  options.pathspec.strings = spec;
  options.pathspec.count = 1;
  return options;
}

inline Result<Patch> printed(Result<lg2::Diff> diff) {
  if (!diff) return fail(diff.error());
  Patch patch;
  if (int code = git_diff_print(diff->get(), GIT_DIFF_FORMAT_PATCH, keep_row, &patch); code < 0) {
    return fail("Failed to generate diff: " + git_error_text(code));
  }
  return patch;
}

inline Result<Patch> working_patch(git_repository* repo, const std::string& path, bool staged) {
  // c_str() would end at the NUL and ask for another path: "a\0b" would become "a".
  if (path.find('\0') != std::string::npos) return fail(git::nul_byte_error());
  char* spec[1];
  const git_diff_options options = path_options(path, spec);
  lg2::Diff diff;
  int code = 0;
  if (staged) {
    lg2::Reference head;
    lg2::Object tree;
    // If HEAD cannot be resolved, as before the first commit, tree stays null and libgit2 compares
    // the index with an empty tree.
    if (git_repository_head(lg2::out(head), repo) == 0) {
      if (code = git_reference_peel(lg2::out(tree), head.get(), GIT_OBJECT_TREE); code < 0) {
        return fail(git_error_text(code));
      }
    }
    code = git_diff_tree_to_index(lg2::out(diff), repo, reinterpret_cast<git_tree*>(tree.get()), nullptr,
                                  &options);
  } else {
    // The default options do not ask for untracked files, so such a file gives no rows.
    code = git_diff_index_to_workdir(lg2::out(diff), repo, nullptr, &options);
  }
  if (code < 0) return fail(git_error_text(code));
  return printed(std::move(diff));
}

inline Result<Patch> commit_patch(git_repository* repo, const std::string& revision, const std::string& path) {
  // The revision is resolved before the path is checked, so when both are bad the revision's error
  // is returned.
  auto commit = git::find_commit(repo, revision);
  if (!commit) return fail(commit.error());
  if (path.find('\0') != std::string::npos) return fail(git::nul_byte_error());
  char* spec[1];
  const git_diff_options options = path_options(path, spec);
  return printed(git::diff_with_first_parent(repo, commit->get(), &options));
}

inline Result<std::string> patch_answer(const std::string& path, const Result<Patch>& patch) {
  if (!patch) return fail(patch.error());
  // ordered_json keeps insertion order, so the order of these assignments is the field order in
  // the text.
  Json lines = Json::array();
  for (const auto& row : patch->rows) {
    Json line = Json::object();
    line["origin"] = row.origin;
    line["content"] = row.content;
    line["old_lineno"] = number_or_null(row.old_lineno);
    line["new_lineno"] = number_or_null(row.new_lineno);
    lines.push_back(std::move(line));
  }
  Json answer = Json::object();
  answer["file_path"] = path;
  answer["lines"] = std::move(lines);
  answer["is_binary"] = patch->is_binary;
  return dump(answer);
}

// The merge of the new text's lines with the patch rows, and the answer around it.
inline std::string full_answer(const std::string& path, const std::string& new_text, const Patch& patch) {
  std::vector<std::string> new_lines;
  // A final line without "\n" is kept whole, even its "\r", and a final "\n" opens no further
  // line: "a\r\nb\r" gives "a" and "b\r".
  for (std::size_t start = 0; start < new_text.size();) {
    const std::size_t end = new_text.find('\n', start);
    if (end == std::string::npos) {
      new_lines.push_back(new_text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && new_text[stop - 1] == '\r') --stop;
    new_lines.push_back(new_text.substr(start, stop - start));
    start = end + 1;
  }
  std::uint32_t current = 0;
  std::map<std::uint32_t, bool> added;
  std::map<std::uint32_t, std::vector<std::string>> removed_after;
  for (const auto& row : patch.rows) {
    if (row.origin == " " && row.new_lineno) current = *row.new_lineno;
    if (row.origin == "+" && row.new_lineno) added[current = *row.new_lineno] = true;
    // Removed content keeps its line end from the patch, while the lines split above have lost
    // theirs.
    if (row.origin == "-") removed_after[current].push_back(row.content);
  }
  Json lines = Json::array();
  auto row = [&](std::optional<std::uint32_t> number, const std::string& content, const char* type) {
    Json line = Json::object();
    line["line_num"] = number_or_null(number);
    line["content"] = content;
    line["change_type"] = type;
    lines.push_back(std::move(line));
  };
  auto removed = [&](std::uint32_t after) {
    for (const auto& text : removed_after[after]) row(std::nullopt, text, "removed");
  };
  // Lines removed ahead of the first new line. With an empty new text the loop does not run, so a
  // deleted file's lines all come from here.
  removed(0);
  for (std::uint32_t i = 1; i <= new_lines.size(); ++i) {
    row(i, new_lines[i - 1], added.contains(i) ? "added" : "normal");
    removed(i);
  }
  // This is a zero-based index into the merged rows, not a line number: 1 in the example above,
  // and null if nothing changed.
  std::optional<std::uint64_t> first_change;
  for (std::size_t i = 0; i < lines.size() && !first_change; ++i) {
    if (lines[i]["change_type"] != "normal") first_change = i;
  }
  Json answer = Json::object();
  answer["file_path"] = path;
  answer["lines"] = std::move(lines);
  answer["is_binary"] = false;
  answer["first_change_line"] = number_or_null(first_change);
  return dump(answer);
}

// Has the same fields in the same order as full_answer, and drops rows that text files in a folder
// may have given.
inline std::string binary_full_answer(const std::string& path) {
  Json answer = Json::object();
  answer["file_path"] = path;
  answer["lines"] = Json::array();
  answer["is_binary"] = true;
  answer["first_change_line"] = nullptr;
  return dump(answer);
}

inline std::string blob_text(git_blob* blob) {
  return lossy_utf8(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob)),
                                     static_cast<std::size_t>(git_blob_rawsize(blob))));
}

inline Result<std::string> commit_full(git_repository* repo, const std::string& revision,
                                       const std::string& path) {
  auto patch = commit_patch(repo, revision, path);
  if (!patch) return fail(patch.error());
  if (patch->is_binary) return binary_full_answer(path);
  auto commit = git::find_commit(repo, revision);
  if (!commit) return fail(commit.error());
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit->get()); code < 0) return fail(git_error_text(code));
  lg2::TreeEntry entry;
  // A path absent from the commit's tree is no failure: the new text is empty and only removed
  // lines remain. Clearing drops the error libgit2 stored for the lookup.
  if (git_tree_entry_bypath(lg2::out(entry), tree.get(), path.c_str()) < 0) {
    git_error_clear();
    return full_answer(path, "", *patch);
  }
  lg2::Object object, blob;
  if (int code = git_tree_entry_to_object(lg2::out(object), repo, entry.get()); code < 0) {
    return fail(git_error_text(code));
  }
  // A folder's tree cannot be peeled to a blob, so a folder path ends in an error here.
  if (int code = git_object_peel(lg2::out(blob), object.get(), GIT_OBJECT_BLOB); code < 0) {
    return fail(git_error_text(code));
  }
  return full_answer(path, blob_text(reinterpret_cast<git_blob*>(blob.get())), *patch);
}

// The unstaged side reads the file on disk whole, through the engine's one reader of working
// files (the path-safety rule and the size bound); content that is not UTF-8 reads as nothing.
inline Result<std::string> working_full(git_repository* repo, const std::string& path, bool staged) {
  auto patch = working_patch(repo, path, staged);
  if (!patch) return fail(patch.error());
  if (patch->is_binary) return binary_full_answer(path);
  if (staged) {
    lg2::Index index;
    if (int code = git_repository_index(lg2::out(index), repo); code < 0) return fail(git_error_text(code));
    // Stage 0 holds merged entries only, so a path in conflict counts as absent and gets an empty
    // text.
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (entry == nullptr) return full_answer(path, "", *patch);
    lg2::Blob blob;
    if (int code = git_blob_lookup(lg2::out(blob), repo, &entry->id); code < 0) {
      return fail(git_error_text(code));
    }
    return full_answer(path, blob_text(blob.get()), *patch);
  }
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail("Repository has no working directory");
  auto bytes = git::read_working_file(workdir, path);
  // A failed read, such as for a deleted file, also gives an empty text. Blobs differ: their
  // invalid bytes are replaced and the rest is kept.
  const bool usable = bytes && is_valid_utf8(*bytes);
  return full_answer(path, usable ? *bytes : std::string(), *patch);
}

}  // namespace vantrel::test::reference
