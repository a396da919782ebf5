/*
 * Turns libgit2 diffs into patch rows for one path. The path is checked for NUL bytes and put into
 * PathOptions, which narrows a diff of HEAD against the index, of the index against the working
 * folder, or of a commit against its first parent. collect_patch_lines prints that diff, and
 * libgit2 calls on_patch_line for each printed piece with a PatchCollector as the shared state.
 * The rows own their text, so the PatchDiff stays usable after the diff handle is gone.
 */
#include "git/diff_patch.hpp"

#include "git/lg2/handles.hpp"
#include "git/revision.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

nlohmann::ordered_json optional_number(const std::optional<std::uint32_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Diff options limited to one path, matched literally: a file named "[slug]" or "x*.txt" is
// not a pattern for its neighbours. The options point into `path`, which must outlive them.
struct PathOptions {
  git_diff_options options;
  char* spec[1];

  explicit PathOptions(const std::string& path) {
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // Switches off wildcard matching, so the characters of the path stand for themselves.
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    spec[0] = const_cast<char*>(path.c_str());
    options.pathspec.strings = spec;
    options.pathspec.count = 1;
  }
  // options.pathspec.strings points at this object's own spec array; a copy would still point into
  // the original.
  PathOptions(const PathOptions&) = delete;
  PathOptions& operator=(const PathOptions&) = delete;
};

// State kept across all callbacks of one print; is_binary, once set, stays set.
struct PatchCollector {
  std::vector<PatchLine> lines;
  bool is_binary = false;
};

// libgit2 gives -1 for the side a line does not exist on, so an added row has no old number and a
// removed row no new one.
std::optional<std::uint32_t> line_number(int number) {
  if (number < 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// Returns 0 on every path, because any other value would stop the print and make git_diff_print
// fail.
int on_patch_line(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line,
                  void* payload) {
  auto& collector = *static_cast<PatchCollector*>(payload);
  if (delta->flags & GIT_DIFF_FLAG_BINARY) {
    collector.is_binary = true;
    return 0;
  }
  switch (line->origin) {
    // The end-of-file markers are notes about a missing final newline, not lines of the file;
    // without these cases they would fall through and become context rows.
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_BINARY:
      return 0;
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
      // A file header comes without a hunk and gives no row. A hunk header is rebuilt from its
      // numbers, so starts 1 and 1 with counts 3 and 4 give "@@ -1,3 +1,4 @@". Counts of 1 are
      // written out, and any text after the closing "@@" is left off.
      if (hunk != nullptr) {
        collector.lines.push_back(
            {"H",
             "@@ -" + std::to_string(hunk->old_start) + "," + std::to_string(hunk->old_lines) +
                 " +" + std::to_string(hunk->new_start) + "," + std::to_string(hunk->new_lines) +
                 " @@",
             std::nullopt, std::nullopt});
      }
      return 0;
    default:
      break;
  }
  const char* origin = line->origin == GIT_DIFF_LINE_DELETION   ? "-"
                       : line->origin == GIT_DIFF_LINE_ADDITION ? "+"
                                                                : " ";
  // The content is not NUL-terminated, so its length must be passed along.
  collector.lines.push_back({origin, lossy_utf8(std::string_view(line->content, line->content_len)),
                             line_number(line->old_lineno), line_number(line->new_lineno)});
  return 0;
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

Result<lg2::Diff> staged_diff(git_repository* repo, const git_diff_options* options) {
  lg2::Tree head_tree;
  lg2::Reference head;
  // HEAD does not resolve in a repository without commits. The tree handle then stays null, which
  // libgit2 takes as an empty tree, so every staged file shows as added.
  if (git_repository_head(lg2::out(head), repo) == 0) {
    lg2::Object tree;
    if (int code = git_reference_peel(lg2::out(tree), head.get(), GIT_OBJECT_TREE); code < 0) {
      return fail(git_error_text(code));
    }
    // Ownership moves from the object handle to the tree handle; the cast holds because the peel
    // asked for a tree.
    head_tree.reset(reinterpret_cast<git_tree*>(tree.release()));
  } else {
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
  if (int code = git_diff_index_to_workdir(lg2::out(diff), repo, nullptr, options); code < 0) {
    return fail(git_error_text(code));
  }
  return diff;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const PatchLine& line) {
  out = nlohmann::ordered_json::object();
  out["origin"] = line.origin;
  out["content"] = line.content;
  out["old_lineno"] = optional_number(line.old_lineno);
  out["new_lineno"] = optional_number(line.new_lineno);
}

void to_json(nlohmann::ordered_json& out, const PatchDiff& diff) {
  out = nlohmann::ordered_json::object();
  out["file_path"] = diff.file_path;
  out["lines"] = nlohmann::ordered_json::array();
  for (const auto& line : diff.lines) out["lines"].push_back(line);
  out["is_binary"] = diff.is_binary;
}

// Names and order of the members must match the to_json forms above.
void write_json(JsonWriter& out, const PatchDiff& diff) {
  std::size_t text = 0;
  for (const auto& line : diff.lines) text += line.content.size();
  // A size estimate: 10 rows with 800 bytes of content give 800 + 100 + 720 + 64 = 1684.
  out.expect(text + text / 8 + diff.lines.size() * 72 + 64);
  out.begin_object();
  out.member("file_path", diff.file_path);
  out.key("lines");
  out.begin_array();
  for (const auto& line : diff.lines) {
    out.begin_object();
    out.member("origin", line.origin);
    out.member("content", line.content);
    out.member("old_lineno", line.old_lineno);
    out.member("new_lineno", line.new_lineno);
    out.end_object();
  }
  out.end_array();
  out.member("is_binary", diff.is_binary);
  out.end_object();
}

Result<PatchDiff> collect_patch_lines(git_diff* diff, const std::string& path) {
  PatchCollector collector;
  if (int code = git_diff_print(diff, GIT_DIFF_FORMAT_PATCH, on_patch_line, &collector); code < 0) {
    return fail("Failed to generate diff: " + git_error_text(code));
  }
  return PatchDiff{path, std::move(collector.lines), collector.is_binary};
}

Result<PatchDiff> working_patch_diff(git_repository* repo, const std::string& path, bool staged) {
  // libgit2 reads the path as a C string, so a NUL byte would silently turn it into a shorter
  // path.
  if (holds_nul(path)) return fail(nul_byte_error());
  // Must stay alive until the diff is made, since the options hold pointers into it and into path.
  PathOptions spec(path);
  auto diff = staged ? staged_diff(repo, &spec.options) : unstaged_diff(repo, &spec.options);
  if (!diff) return fail(diff.error());
  return collect_patch_lines(diff->get(), path);
}

Result<PatchDiff> commit_patch_diff(git_repository* repo, const std::string& revision,
                                    const std::string& path) {
  // Looked up before the path is checked, so an unknown revision is the error reported when both
  // are bad.
  auto commit = find_commit(repo, revision);
  if (!commit) return fail(commit.error());
  if (holds_nul(path)) return fail(nul_byte_error());
  PathOptions spec(path);
  auto diff = diff_with_first_parent(repo, commit->get(), &spec.options);
  if (!diff) return fail(diff.error());
  return collect_patch_lines(diff->get(), path);
}

}  // namespace vantrel::git
