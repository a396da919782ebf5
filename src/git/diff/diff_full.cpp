/*
 * Builds the full-file answer by joining two sources: the patch, read into LineMarks, and the
 * whole new text, taken from a commit, the index or the disk. The patch must be read first, as it
 * fills the marks and shows whether the file is binary, in which case the text is not fetched. One
 * pass over the text then writes its lines as rows and puts the removed lines between them. Line
 * numbers from the patch and from the pass both start at 1, which is what lets them meet.
 */
#include "git/diff/diff_full.hpp"

#include <algorithm>

#include "git/lg2/handles.hpp"
#include "git/walk/revision.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

// Calls `line(text)` for each line of `text`, split at "\n" (dropping a "\r" right before it);
// a final "\n" starts no empty line.
template <class Line>
void for_each_new_line(std::string_view text, Line&& line) {
  // For "a\r\nb\n" the calls are "a" and "b". A last line without "\n" is passed as it stands, a
  // trailing "\r" included.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      line(text.substr(start));
      break;
    }
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    line(text.substr(start, stop - start));
    start = end + 1;
  }
}

// The blob's bytes as they are stored; nothing for no blob.
std::string_view blob_bytes(const lg2::Blob& blob) {
  // The view points into the blob, so the handle must live as long as the view is used.
  if (!blob) return {};
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  return std::string_view(bytes, static_cast<size_t>(git_blob_rawsize(blob.get())));
}

// The file as the commit's tree holds it; no blob when the tree has no such path.
Result<lg2::Blob> blob_in_commit(git_repository* repo, const std::string& revision,
                                 const std::string& path) {
  auto commit = find_commit(repo, revision);
  if (!commit) return fail(commit.error());
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit->get()); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::TreeEntry entry;
  if (git_tree_entry_bypath(lg2::out(entry), tree.get(), path.c_str()) < 0) {
    // A missing path is a normal answer, as when the commit deleted the file: the rows then come
    // from the removed lines alone.
    git_error_clear();
    return lg2::Blob();
  }
  lg2::Object object;
  if (int code = git_tree_entry_to_object(lg2::out(object), repo, entry.get()); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Object blob;
  if (int code = git_object_peel(lg2::out(blob), object.get(), GIT_OBJECT_BLOB); code < 0) {
    return fail(git_error_text(code));
  }
  // The peeled object's ownership moves to the new handle, so it is freed once.
  return lg2::Blob(reinterpret_cast<git_blob*>(blob.release()));
}

// The index copy at stage 0; no blob when the index has no such entry.
Result<lg2::Blob> blob_in_index(git_repository* repo, const std::string& path) {
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail(git_error_text(code));
  }
  // A path in merge conflict has entries at stages 1 to 3 and none at 0, so it gives no blob. The
  // entry belongs to the index, which must stay open while its id is read.
  const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
  if (entry == nullptr) return lg2::Blob();
  lg2::Blob blob;
  if (int code = git_blob_lookup(lg2::out(blob), repo, &entry->id); code < 0) {
    return fail(git_error_text(code));
  }
  return blob;
}

// The file on disk as UTF-8 (a link as its target text); empty when it cannot be read, lies
// beyond a symbolic link, is too large or is not valid UTF-8.
std::string text_on_disk(const std::filesystem::path& workdir, const std::string& path) {
  auto bytes = read_working_file(workdir, path);
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

// One row of the lines array of the answer.
void write_full_row(JsonWriter& out, std::optional<std::uint32_t> line_num,
                    std::string_view content, std::string_view change_type) {
  out.begin_object();
  out.member("line_num", line_num);
  out.member("content", content);
  out.member("change_type", change_type);
  out.end_object();
}

// A binary file's answer: no rows.
WrittenJson binary_json(const std::string& path) {
  WrittenJson answer;
  JsonWriter out(answer.text);
  out.begin_object();
  out.member("file_path", path);
  out.key("lines");
  out.begin_array();
  out.end_array();
  out.member("is_binary", true);
  out.member("first_change_line", std::optional<std::uint64_t>());
  out.end_object();
  return answer;
}

}  // namespace

void LineMarks::file(std::uint64_t old_size, std::uint64_t) {
  removed_text_.reserve(removed_text_.size() + old_size);
}

void LineMarks::line(char origin, std::string_view content, std::optional<std::uint32_t>,
                     std::optional<std::uint32_t> new_lineno) {
  switch (origin) {
    case ' ':
      if (new_lineno) current_ = *new_lineno;
      break;
    case '+':
      if (new_lineno) {
        current_ = *new_lineno;
        if (current_ >= added_.size()) added_.resize(std::size_t{current_} + 1);
        added_[current_] = true;
      }
      break;
    case '-':
      removed_.push_back({current_, removed_text_.size(), content.size()});
      removed_text_.append(content);
      break;
    default:
      break;
  }
}

WrittenJson merged_full_json(const std::string& path, std::string_view new_text, LineMarks& marks) {
  WrittenJson answer;
  JsonWriter out(answer.text);
  out.expect((new_text.size() + marks.removed_bytes()) * 5 / 2 + 4096);
  out.begin_object();
  out.member("file_path", path);
  out.key("lines");
  out.begin_array();
  std::uint64_t rows = 0;
  std::optional<std::uint64_t> first_change;
  auto row = [&](std::optional<std::uint32_t> number, std::string_view text,
                 std::string_view change_type) {
    // The index counts removed rows too and starts at 0: a removal after two unchanged lines gives
    // 2. It stays null when nothing changed.
    if (!first_change && change_type != "normal") first_change = rows;
    write_full_row(out, number, text, change_type);
    ++rows;
  };
  auto removed = [&](std::string_view text) { row(std::nullopt, text, "removed"); };
  // Lines removed before the first new line go out first; for an emptied file they are the whole
  // answer. The marks move forward through the removals, so the calls must run 0, 1, 2 and so on,
  // and one LineMarks serves one merge.
  marks.removed_after(0, removed);
  std::uint32_t number = 0;
  for_each_new_line(new_text, [&](std::string_view line) {
    ++number;
    row(number, line, marks.added(number) ? "added" : "normal");
    marks.removed_after(number, removed);
  });
  out.end_array();
  out.member("is_binary", false);
  out.member("first_change_line", first_change);
  out.end_object();
  return answer;
}

Result<WrittenJson> commit_full_json(git_repository* repo, const std::string& revision,
                                     const std::string& path) {
  LineMarks marks;
  if (auto read = read_commit_patch(repo, revision, path, marks); !read) {
    return fail(read.error());
  }
  if (marks.is_binary) return binary_json(path);
  auto blob = blob_in_commit(repo, revision, path);
  if (!blob) return fail(blob.error());
  return merged_full_json(path, blob_bytes(*blob), marks);
}

Result<WrittenJson> working_full_json(git_repository* repo, const std::string& path,
                                      bool staged) {
  LineMarks marks;
  if (auto read = read_working_patch(repo, path, staged, marks); !read) {
    return fail(read.error());
  }
  if (marks.is_binary) return binary_json(path);
  if (staged) {
    auto blob = blob_in_index(repo, path);
    if (!blob) return fail(blob.error());
    return merged_full_json(path, blob_bytes(*blob), marks);
  }
  const char* workdir = git_repository_workdir(repo);
  // A bare repository has no working folder; the check comes before the pointer is turned into a
  // path, which must not be built from null.
  if (workdir == nullptr) return fail("Repository has no working directory");
  return merged_full_json(path, text_on_disk(workdir, path), marks);
}

}  // namespace vantrel::git
