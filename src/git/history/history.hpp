#pragma once
// The history of the current branch and the file list of one commit.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "git/walk/commit_count.hpp"
#include "util/json_writer.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// One history row.
struct CommitEntry {
  std::string id;       // first 8 hex digits
  std::string message;  // whole message, trimmed
  std::string author;
  std::string date;     // commit time in UTC, "%Y-%m-%d %H:%M"
  bool is_local = false;
};

// One file that a commit changed against its first parent.
struct CommitFileEntry {
  std::string path;
  std::string status;  // "added", "deleted", "modified", "renamed", "copied"
};

void to_json(nlohmann::ordered_json& out, const CommitEntry& entry);
void to_json(nlohmann::ordered_json& out, const CommitFileEntry& entry);
// The same text as the JSON form of the list, written without building it.
void write_json(JsonWriter& out, const std::vector<CommitEntry>& entries);

// Up to `count` commits reachable from HEAD, newest first; the rows still missing on the
// upstream are marked local. An unborn HEAD gives an empty list. `counter`, when given,
// remembers history counts between calls.
Result<std::vector<CommitEntry>> read_commit_log(git_repository* repo, std::size_t count,
                                                 CommitCounter* counter = nullptr);

// Every commit reachable from HEAD; 0 for an unborn HEAD.
Result<std::uint64_t> count_commits(git_repository* repo, CommitCounter* counter = nullptr);

// The files `revision` changed against its first parent (all "added" for a root commit).
Result<std::vector<CommitFileEntry>> commit_changed_files(git_repository* repo,
                                                          const std::string& revision);

// The UTC form of a commit time, or "" when the time cannot be shown as a calendar date.
std::string format_commit_time(std::int64_t seconds_since_epoch);

}  // namespace vantrel::git
