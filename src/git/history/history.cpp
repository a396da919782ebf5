/*
 * Walks commits from HEAD with libgit2 and turns them into plain rows for JSON output. The log,
 * the total count and the per-commit file list are separate entry points that share only the small
 * helpers at the top. Reading the log first checks that HEAD resolves, then compares with the
 * upstream to learn how many rows are local, and only then starts the walk. Failures come back as
 * libgit2's error text, while a HEAD that doesn't resolve counts as an empty history.
 */
#include "git/history/history.hpp"

#include <ctime>

#include "git/lg2/handles.hpp"
#include "git/walk/revision.hpp"
#include "git/status/status.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

// A name that isn't valid UTF-8 is replaced whole, because JSON strings must be UTF-8.
std::string author_name(git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  if (author == nullptr || author->name == nullptr || !is_valid_utf8(author->name)) return "Unknown";
  return author->name;
}

// Kinds without a case of their own, such as a type change, are reported as "modified".
const char* delta_status_text(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return "added";
    case GIT_DELTA_DELETED: return "deleted";
    case GIT_DELTA_RENAMED: return "renamed";
    case GIT_DELTA_COPIED: return "copied";
    default: return "modified";
  }
}

// Pushing HEAD fails on an unborn branch, so read_commit_log asks head_resolves before it comes
// here.
Result<lg2::Revwalk> walk_from_head(git_repository* repo) {
  lg2::Revwalk walk;
  if (int code = git_revwalk_new(lg2::out(walk), repo); code < 0) return fail(git_error_text(code));
  if (int code = git_revwalk_push_head(walk.get()); code < 0) return fail(git_error_text(code));
  return walk;
}

// A failure here is an ordinary answer, so the error libgit2 stored for the thread is cleared and
// can't be mistaken for a later one.
bool head_resolves(git_repository* repo) {
  lg2::Reference head;
  bool ok = git_repository_head(lg2::out(head), repo) == 0;
  git_error_clear();
  return ok;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const CommitEntry& entry) {
  out = nlohmann::ordered_json::object();
  out["id"] = entry.id;
  out["message"] = entry.message;
  out["author"] = entry.author;
  out["date"] = entry.date;
  out["is_local"] = entry.is_local;
}

void to_json(nlohmann::ordered_json& out, const CommitFileEntry& entry) {
  out = nlohmann::ordered_json::object();
  out["path"] = entry.path;
  out["status"] = entry.status;
}

// Keys and their order must stay in step with to_json for CommitEntry, or the two forms of the
// list drift apart.
void write_json(JsonWriter& out, const std::vector<CommitEntry>& entries) {
  out.begin_array();
  for (const auto& entry : entries) {
    out.begin_object();
    out.member("id", entry.id);
    out.member("message", entry.message);
    out.member("author", entry.author);
    out.member("date", entry.date);
    out.member("is_local", entry.is_local);
    out.end_object();
  }
  out.end_array();
}

std::string format_commit_time(std::int64_t seconds) {
  // The calendar range that dates are shown for: years -262144 to 262143.
  constexpr std::int64_t kFirst = -8334601228800;  // -262144-01-01T00:00:00Z
  constexpr std::int64_t kLast = 8210266876799;    // 262143-12-31T23:59:59Z
  // Out-of-range times are refused before gmtime_r. The longest result, such as "-262144-01-01
  // 00:00", has 19 characters and fits the buffer; 0 gives "1970-01-01 00:00".
  if (seconds < kFirst || seconds > kLast) return {};
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (gmtime_r(&time, &utc) == nullptr) return {};
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
  return std::string(text, length);
}

Result<std::vector<CommitEntry>> read_commit_log(git_repository* repo, std::size_t count,
                                                 CommitCounter* counter) {
  std::vector<CommitEntry> rows;
  if (!head_resolves(repo)) return rows;
  // Without a usable comparison ahead is 0, and no row gets marked local.
  const std::uint64_t ahead = ahead_behind(repo, counter).value_or(AheadBehind{}).ahead;
  git_error_clear();

  auto walk = walk_from_head(repo);
  if (!walk) return fail(walk.error());
  git_oid id;
  while (rows.size() < count) {
    int code = git_revwalk_next(&id, walk->get());
    // Running out of commits before `count` is a normal end, and the shorter list is returned.
    if (code == GIT_ITEROVER) break;
    if (code < 0) return fail(git_error_text(code));
    lg2::Commit commit;
    if (int lookup = git_commit_lookup(lg2::out(commit), repo, &id); lookup < 0) {
      return fail(git_error_text(lookup));
    }
    // rows.size() is read before the push, so it is the new row's own index: with ahead at 2, rows
    // 0 and 1 are local and row 2 isn't.
    rows.push_back(CommitEntry{.id = oid_hex(&id).substr(0, 8),
                               .message = trimmed_commit_message(commit.get()),
                               .author = author_name(commit.get()),
                               .date = format_commit_time(git_commit_time(commit.get())),
                               .is_local = rows.size() < ahead});
  }
  git_error_clear();
  return rows;
}

Result<std::uint64_t> count_commits(git_repository* repo, CommitCounter* counter) {
  git_oid head;
  if (git_reference_name_to_id(&head, repo, "HEAD") < 0) {
    git_error_clear();
    return std::uint64_t{0};
  }
  CommitCounter once;
  // Without a caller's counter a temporary one does the work, and what it remembers is gone after
  // this call.
  return (counter != nullptr ? *counter : once).count(repo, head);
}

Result<std::vector<CommitFileEntry>> commit_changed_files(git_repository* repo,
                                                          const std::string& revision) {
  auto commit = find_commit(repo, revision);
  if (!commit) return fail(commit.error());
  auto diff = diff_with_first_parent(repo, commit->get(), nullptr);
  if (!diff) return fail(diff.error());

  std::vector<CommitFileEntry> files;
  const size_t deltas = git_diff_num_deltas(diff->get());
  for (size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
    // The new side's path comes first, so a renamed file is listed under its new name.
    const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    files.push_back({path != nullptr ? lossy_utf8(path) : std::string(),
                     delta_status_text(delta->status)});
  }
  return files;
}

}  // namespace vantrel::git
