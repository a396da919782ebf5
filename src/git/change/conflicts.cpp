#include "git/change/conflicts.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "git/lg2/handles.hpp"
#include "git/change/lock_files.hpp"
#include "git/change/locked_index.hpp"
#include "git/change/write_note.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace vantrel::git {

void to_json(nlohmann::ordered_json& json, const ConflictInfo& conflict) {
  json = nlohmann::ordered_json{{"file_path", conflict.file_path},
                                {"local_content", conflict.local_content},
                                {"remote_content", conflict.remote_content},
                                {"base_content", conflict.base_content},
                                {"description", conflict.description},
                                {"claude_message", conflict.claude_message}};
}

namespace {

struct ConflictEntry {
  const git_index_entry* ancestor = nullptr;
  const git_index_entry* ours = nullptr;
  const git_index_entry* theirs = nullptr;
};

// The conflicted path: "ours", else "theirs"; nothing when neither has a UTF-8 path.
std::optional<std::string> conflict_path(const ConflictEntry& entry) {
  const git_index_entry* side = entry.ours != nullptr ? entry.ours : entry.theirs;
  if (side == nullptr || side->path == nullptr || !is_valid_utf8(side->path)) return std::nullopt;
  return std::string(side->path);
}

// The working file's text as Git would see it; nothing when it is missing, unreadable, unsafe
// to join or not UTF-8.
std::optional<std::string> read_working_text(const std::filesystem::path& workdir,
                                             const std::string& path) {
  auto bytes = read_working_file(workdir, path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// One conflict as collected for resolving: its path and the blob of each side, kept past the
// index that the iterator walked.
struct CollectedConflict {
  std::optional<std::string> path;
  std::vector<git_oid> sides;
};

CollectedConflict collect_conflict(const ConflictEntry& entry) {
  CollectedConflict collected{conflict_path(entry), {}};
  for (const git_index_entry* side : {entry.ancestor, entry.ours, entry.theirs}) {
    if (side != nullptr) collected.sides.push_back(side->id);
  }
  return collected;
}

// Binary as Git judges it: any side's blob, or the working file's bytes.
bool conflict_is_binary(git_repository* repo, const CollectedConflict& conflict,
                        std::string_view working_bytes) {
  if (git_blob_data_is_binary(working_bytes.data(), working_bytes.size()) == 1) return true;
  for (const auto& id : conflict.sides) {
    lg2::Blob blob;
    if (git_blob_lookup(lg2::out(blob), repo, &id) < 0) {
      git_error_clear();
      continue;
    }
    if (git_blob_is_binary(blob.get()) == 1) return true;
  }
  return false;
}

bool has_conflict_markers(std::string_view text) {
  return text.find("<<<<<<<") != std::string_view::npos ||
         text.find(">>>>>>>") != std::string_view::npos;
}

Status open_conflict_iterator(git_repository* repo, lg2::Index& index,
                              lg2::IndexConflictIterator& iterator) {
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail(git_error_text(code));
  }
  if (int code = git_index_conflict_iterator_new(lg2::out(iterator), index.get()); code < 0) {
    return fail(git_error_text(code));
  }
  return {};
}

}  // namespace

ConflictInfo split_conflict_sections(std::string_view text) {
  enum class Section { outside, local, base, remote };
  ConflictInfo info;
  Section section = Section::outside;
  auto take_line = [&](std::string_view line) {
    const std::string_view head = line.substr(0, 7);
    if (line.size() >= 7 && head == "<<<<<<<") {
      section = Section::local;
    } else if (line.size() >= 7 && head == "|||||||") {
      section = Section::base;
    } else if (line.size() >= 7 && head == "=======") {
      section = Section::remote;
    } else if (line.size() >= 7 && head == ">>>>>>>") {
      section = Section::outside;
    } else {
      std::string* buffer = section == Section::local    ? &info.local_content
                            : section == Section::base   ? &info.base_content
                            : section == Section::remote ? &info.remote_content
                                                         : nullptr;
      if (buffer != nullptr) {
        buffer->append(line);
        buffer->push_back('\n');
      }
    }
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // "\r\n" ends a line as "\n" does; a lone "\r" at the very end stays part of the line.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    take_line(line);
    start = end + 1;
  }
  return info;
}

std::string conflict_help_request(std::string_view path, std::string_view local,
                                  std::string_view remote, std::string_view whole_file) {
  std::string text;
  text += "I have a Git merge conflict in `";
  text += path;
  text += "` that I need help resolving. Here are the details:\n\n";
  text += "**My local changes:**\n```\n";
  text += local;
  text += "\n```\n\n**Incoming remote changes:**\n```\n";
  text += remote;
  text += "\n```\n\n**Full file with conflict markers:**\n```\n";
  text += whole_file;
  text +=
      "\n```\n\nPlease resolve this conflict by:\n"
      "1. Understanding what each side intended to change\n"
      "2. Merging both sets of changes so nothing is lost\n"
      "3. Giving me the resolved file content without any conflict markers\n\n"
      "If the changes are contradictory, explain the trade-off and recommend the best "
      "resolution.";
  return text;
}

Result<std::vector<ConflictInfo>> list_conflicts(git_repository* repo) {
  lg2::Index index;
  lg2::IndexConflictIterator iterator;
  if (auto opened = open_conflict_iterator(repo, index, iterator); !opened) {
    return fail(opened.error());
  }
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());

  std::vector<ConflictInfo> conflicts;
  while (true) {
    ConflictEntry entry;
    int code = git_index_conflict_next(&entry.ancestor, &entry.ours, &entry.theirs, iterator.get());
    if (code == GIT_ITEROVER) {
      git_error_clear();
      break;
    }
    if (code < 0) return fail(git_error_text(code));
    const std::optional<std::string> path = conflict_path(entry);
    const std::string shown = path.value_or("unknown");
    const std::string text = path ? read_working_text(*workdir, *path).value_or("") : "";
    ConflictInfo info = split_conflict_sections(text);
    info.file_path = shown;
    info.description =
        "Merge conflict in '" + shown + "': both local and remote changes modify this file.";
    info.claude_message = conflict_help_request(shown, trim(info.local_content),
                                                trim(info.remote_content), trim(text));
    conflicts.push_back(std::move(info));
  }
  return conflicts;
}

Status resolve_conflict_file(git_repository* repo, const std::string& path) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  auto full = inside_working_folder(*workdir, path);
  if (!full) return fail(full.error());
  // A file the user deleted settles its conflict as a deletion (we edited, they deleted, and
  // the user agrees with them): the path leaves the index, as `git rm` would take it out.
  const bool present = entry_exists(*full);
  if (present) {
    // Markers are looked for in the bytes, whatever the file's encoding; a file of another
    // encoding, or a binary file the user has settled, is staged as it stands.
    auto bytes = read_working_file(*workdir, path);
    if (!bytes) return fail("Failed to read file: " + bytes.error());
    if (has_conflict_markers(*bytes)) return fail(std::string(kConflictMarkersLeft));
  }
  if (auto free = refuse_while_locked(repo, "mark '" + path + "' resolved", {"index"}); !free) {
    return free;
  }
  // The conflict is looked up in the index as it stands under its lock: only a path in
  // conflict is marked resolved, so a slip of the page never stages some other change.
  return change_index_under_lock(repo, [&](git_index* index) -> Status {
    const git_index_entry* sides[3] = {};
    if (int code = git_index_conflict_get(&sides[0], &sides[1], &sides[2], index, path.c_str());
        code < 0) {
      if (code != GIT_ENOTFOUND) return fail(git_error_text(code));
      git_error_clear();
      if (!present) return fail("File not found: " + path);
      return fail("File is not in conflict: " + path + ". Only a conflicted file can be marked resolved.");
    }
    const int code = present ? git_index_add_bypath(index, path.c_str())
                             : git_index_remove_bypath(index, path.c_str());
    if (code < 0) return fail("Failed to stage resolved file: " + git_error_text(code));
    return {};
  });
}

Result<std::uint64_t> resolve_all_conflict_files(git_repository* repo) {
  // A failed write is passed over file by file below; a held lock would fail every one of
  // them, so it is named first.
  if (auto free = refuse_while_locked(repo, "mark the conflicts resolved", {"index"}); !free) {
    return fail(free.error());
  }
  std::vector<CollectedConflict> conflicts;
  {
    lg2::Index index;
    lg2::IndexConflictIterator iterator;
    if (auto opened = open_conflict_iterator(repo, index, iterator); !opened) {
      return fail(opened.error());
    }
    while (true) {
      ConflictEntry entry;
      int code =
          git_index_conflict_next(&entry.ancestor, &entry.ours, &entry.theirs, iterator.get());
      if (code == GIT_ITEROVER) break;
      if (code < 0) break;  // the iterator does not move on after an error
      conflicts.push_back(collect_conflict(entry));
    }
    git_error_clear();
  }
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());

  std::uint64_t staged = 0;
  std::vector<std::string> binary;
  for (const auto& conflict : conflicts) {
    if (!conflict.path) continue;
    const std::string& path = *conflict.path;
    auto full = inside_working_folder(*workdir, path);
    if (!full || !entry_exists(*full)) continue;
    if (!stageable_entry(*full)) continue;  // a pipe or device: nothing Git can stage
    auto bytes = read_working_file(*workdir, path);
    if (!bytes) continue;
    if (has_conflict_markers(*bytes)) continue;
    // A binary file holds no markers whichever side it shows: it is the user's to settle.
    if (conflict_is_binary(repo, conflict, *bytes)) {
      binary.push_back(path);
      continue;
    }
    lg2::Index index;
    if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
      return fail(git_error_text(code));
    }
    const WriteNote note(repo, {"index"});
    // Only a file that really reached the index on disk counts as resolved.
    if (git_index_add_bypath(index.get(), path.c_str()) < 0 || git_index_write(index.get()) < 0) {
      git_error_clear();
      continue;
    }
    ++staged;
  }
  if (!binary.empty()) {
    std::string names;
    for (const auto& path : binary) names += (names.empty() ? "" : ", ") + path;
    log::repo().warn("Resolve all: {} binary file(s) left conflicted, to be resolved one by one: {}",
                     binary.size(), names);
  }
  return staged;
}

}  // namespace vantrel::git
