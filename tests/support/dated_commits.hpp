#pragma once
// Commits written straight into a repository's object store with a chosen time and chosen
// parents, as `git commit-tree` would: histories whose dates run against their order.
#include <git2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// A commit of the empty tree at `seconds` (author and committer) with `parents` (full ids);
// its full id. No reference moves.
std::string write_dated_commit(git_repository* repo, std::int64_t seconds,
                               const std::vector<std::string>& parents,
                               const std::string& message = "dated");

}  // namespace vantrel::test
