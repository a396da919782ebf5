/*
 * Makes a libgit2 diff for one path and passes its printed patch, piece by piece, to a
 * PatchReader. The working and commit readers choose the two sides, then read_patch has libgit2
 * call on_patch_line, which turns what is printed into file, hunk, line or binary calls. The JSON
 * functions plug in a reader that writes a row for each hunk and line as it arrives, so no patch
 * text is gathered in between; other readers can take the same calls.
 */
#include "git/diff/diff_patch.hpp"

#include <functional>

#include "git/lg2/handles.hpp"
#include "git/walk/revision.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace {

// Diff options limited to one path, matched literally: a file named "[slug]" or "x*.txt" is
// not a pattern for its neighbours. The options point into `path`, which must outlive them.
struct PathOptions {
  git_diff_options options;
  char* spec[1];

  explicit PathOptions(const std::string& path) {
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    // The pathspec takes non-const strings, hence the cast. The options point at spec inside this
    // same object, so a copy would keep pointing at the original; copying is deleted for that.
    spec[0] = const_cast<char*>(path.c_str());
    options.pathspec.strings = spec;
    options.pathspec.count = 1;
  }
  PathOptions(const PathOptions&) = delete;
  PathOptions& operator=(const PathOptions&) = delete;
};

std::optional<std::uint32_t> line_number(int number) {
  // libgit2 gives -1 for the side a line is not on, so an added line has no old number.
  if (number < 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::string hunk_header(const git_diff_hunk& hunk) {
  // Gives, say, "@@ -3,7 +3,8 @@"; a count of 1 is written out too, and text after the closing
  // marks is not carried over.
  return "@@ -" + std::to_string(hunk.old_start) + "," + std::to_string(hunk.old_lines) + " +" +
         std::to_string(hunk.new_start) + "," + std::to_string(hunk.new_lines) + " @@";
}

int on_patch_line(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line,
                  void* payload) {
  auto& reader = *static_cast<PatchReader*>(payload);
  // Tested before the line kind, so a binary file yields no file, hunk or line calls. Zero tells
  // libgit2 to go on; another value would end the printing.
  if (delta->flags & GIT_DIFF_FLAG_BINARY) {
    reader.binary();
    return 0;
  }
  switch (line->origin) {
    // The notes on a missing final newline are not lines of the file, so they yield no row.
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_BINARY:
      return 0;
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
      if (line->origin == GIT_DIFF_LINE_FILE_HDR) {
        reader.file(delta->old_file.size, delta->new_file.size);
      }
      if (hunk != nullptr) reader.hunk(hunk_header(*hunk));
      return 0;
    default:
      break;
  }
  const char origin = line->origin == GIT_DIFF_LINE_DELETION   ? '-'
                      : line->origin == GIT_DIFF_LINE_ADDITION ? '+'
                                                               : ' ';
  // The content is not NUL-terminated, so its length must be passed. It is valid during this call
  // alone; a reader that keeps it must copy it, as LineMarks does.
  reader.line(origin, std::string_view(line->content, line->content_len),
              line_number(line->old_lineno), line_number(line->new_lineno));
  return 0;
}

// One row of the lines array of the answer.
void write_patch_row(JsonWriter& out, std::string_view origin, std::string_view content,
                     std::optional<std::uint32_t> old_lineno,
                     std::optional<std::uint32_t> new_lineno) {
  out.begin_object();
  out.member("origin", origin);
  out.member("content", content);
  out.member("old_lineno", old_lineno);
  out.member("new_lineno", new_lineno);
  out.end_object();
}

// The rows written straight into the lines array of the answer.
class PatchRowWriter final : public PatchReader {
 public:
  explicit PatchRowWriter(JsonWriter& out) : out_(out) {}
  void file(std::uint64_t old_size, std::uint64_t new_size) override {
    // Each row's text plus its member names: for lines of a usual length, about twice the
    // two sides; untouched room costs no memory.
    out_.expect((old_size + new_size) * 5 / 2 + 4096);
  }
  void hunk(std::string_view header) override {
    write_patch_row(out_, "H", header, std::nullopt, std::nullopt);
  }
  void line(char origin, std::string_view content, std::optional<std::uint32_t> old_lineno,
            std::optional<std::uint32_t> new_lineno) override {
    write_patch_row(out_, std::string_view(&origin, 1), content, old_lineno, new_lineno);
  }
  void binary() override { is_binary = true; }

  bool is_binary = false;

 private:
  JsonWriter& out_;
};

// The path goes to libgit2 as a C string, which ends at the first NUL: "a", NUL, "b" would select
// the file "a".
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

Result<lg2::Diff> staged_diff(git_repository* repo, const git_diff_options* options) {
  lg2::Tree head_tree;
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) == 0) {
    lg2::Object tree;
    if (int code = git_reference_peel(lg2::out(tree), head.get(), GIT_OBJECT_TREE); code < 0) {
      return fail(git_error_text(code));
    }
    head_tree.reset(reinterpret_cast<git_tree*>(tree.release()));
  } else {
    // With no commit yet HEAD does not resolve; the null tree then stands for an empty one, and
    // the staged lines show as added.
    git_error_clear();
  }
  lg2::Diff diff;
  if (int code = git_diff_tree_to_index(lg2::out(diff), repo, head_tree.get(), nullptr, options);
      code < 0) {
    return fail(git_error_text(code));
  }
  return diff;
}

Result<lg2::Diff> unstaged_diff(git_repository* repo, const git_diff_options* options) {
  lg2::Diff diff;
  // A null index means the repository's own.
  if (int code = git_diff_index_to_workdir(lg2::out(diff), repo, nullptr, options); code < 0) {
    return fail(git_error_text(code));
  }
  return diff;
}

}  // namespace

Status read_patch(git_diff* diff, PatchReader& reader) {
  // The payload must be the PatchReader pointer itself, as the callback casts the void pointer
  // straight back to that type.
  if (int code = git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, on_patch_line, &reader); code < 0) {
    return fail("Failed to generate diff: " + git_error_text(code));
  }
  return {};
}

Status read_working_patch(git_repository* repo, const std::string& path, bool staged,
                          PatchReader& reader) {
  if (holds_nul(path)) return fail(nul_byte_error());
  PathOptions spec(path);
  auto diff = staged ? staged_diff(repo, &spec.options) : unstaged_diff(repo, &spec.options);
  if (!diff) return fail(diff.error());
  return read_patch(diff->get(), reader);
}

Status read_commit_patch(git_repository* repo, const std::string& revision,
                         const std::string& path, PatchReader& reader) {
  auto commit = find_commit(repo, revision);
  if (!commit) return fail(commit.error());
  if (holds_nul(path)) return fail(nul_byte_error());
  PathOptions spec(path);
  auto diff = diff_with_first_parent(repo, commit->get(), &spec.options);
  if (!diff) return fail(diff.error());
  return read_patch(diff->get(), reader);
}

namespace {

// The answer of one patch: its rows written while `read` prints them into the reader given.
Result<WrittenJson> patch_json(const std::string& path,
                               const std::function<Status(PatchReader&)>& read) {
  WrittenJson answer;
  JsonWriter out(answer.text);
  out.begin_object();
  out.member("file_path", path);
  out.key("lines");
  out.begin_array();
  PatchRowWriter rows(out);
  // A failure drops the half-written answer with its open array. The binary flag is written after
  // the array because it is known once printing is over.
  if (auto done = read(rows); !done) return fail(done.error());
  out.end_array();
  out.member("is_binary", rows.is_binary);
  out.end_object();
  return answer;
}

}  // namespace

Result<WrittenJson> working_patch_json(git_repository* repo, const std::string& path,
                                       bool staged) {
  // Capturing by reference works because patch_json calls this function before it returns.
  return patch_json(path, [&](PatchReader& rows) {
    return read_working_patch(repo, path, staged, rows);
  });
}

Result<WrittenJson> commit_patch_json(git_repository* repo, const std::string& revision,
                                      const std::string& path) {
  return patch_json(path, [&](PatchReader& rows) {
    return read_commit_patch(repo, revision, path, rows);
  });
}

}  // namespace vantrel::git
