#pragma once
// Reads a provider's listing answer straight from its text, one record at a time: only the
// fields a record names are kept, and no tree of the whole answer is built, so an answer of
// megabytes costs little more than its records. The rules are those of the tree readers in
// records.hpp (an array of records, or GitHub's search object with its items; unknown keys
// skipped whatever they hold, a known key given twice fails, and so on), and the answers are
// the same: a seeded differential test holds the two routes equal.
#include <cstddef>
#include <functional>
#include <string_view>

#include "providers/records.hpp"

namespace vantrel::providers {

// The records an answer of `body_bytes` is likely to hold at most: the providers send a few
// hundred bytes or more per record. A list reserved for that many is not moved while it grows
// (each move copies every record); the part never filled is address space, not memory.
inline size_t likely_most_records(size_t body_bytes) { return body_bytes / 256 + 1; }

template <class Record>
using EachRecord = std::function<void(Record&&)>;

// True when the whole body read as the answer; `each` has then been given every record, in
// the answer's order. False when it did not: the records given before the fault belong to a
// failed answer and must be dropped.
bool read_github_repo_list(std::string_view body, const EachRecord<GitHubRepo>& each);
// GitHub's repository-search object; `each` is given its items.
bool read_github_search_items(std::string_view body, const EachRecord<GitHubRepo>& each);
bool read_gitlab_project_list(std::string_view body, const EachRecord<GitLabProject>& each);

}  // namespace vantrel::providers
