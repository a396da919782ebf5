#pragma once
// Reading git's cached tree out of an index file: git records there, for the whole index and
// for each folder, the tree its entries make up, and drops a folder's record whenever an
// entry below it changes. When the whole index's record is the tree of HEAD, nothing is
// staged, told without reading a single tree.
#include <git2.h>

#include <cstdint>
#include <filesystem>

namespace vantrel::git {

// True when the index file records that its entries make up exactly `tree`. False whenever
// the file cannot tell: no record or a dropped one, a conflict, entries with extended flags
// (intent to add, skip-worktree), an unknown form, or a file larger than `max_bytes`.
bool index_records_tree(const std::filesystem::path& index_file, const git_oid& tree,
                        std::uint64_t max_bytes = std::uint64_t{1} << 30);

}  // namespace vantrel::git
