#pragma once
// The trees an index file records for its folders (git's TREE extension), read from the
// file's bytes: per folder, depth first, its path component, its entry count (-1 once
// dropped), its folder count and, unless dropped, its tree's id.
#include <git2.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantrel::git {

struct TreeRecord {
  std::size_t start = 0;   // the name
  std::size_t counts = 0;  // the folder count's first digit
  std::size_t end = 0;     // past the newline, or past the id when it has one
  std::string_view name;   // empty only for the whole index's record
  bool dropped = false;
  git_oid id{};                      // unless dropped
  std::vector<std::size_t> folders;  // indexes of its folders' records
};

// Reads the record at `at` and those of its folders into `records`, moving `at` past them;
// false where the bytes up to `end` do not hold records as git writes them (libgit2 would
// take an unnamed folder for the whole index, so only the first record may be unnamed).
bool read_tree_records(const unsigned char* data, std::size_t& at, std::size_t end,
                       std::vector<TreeRecord>& records);

}  // namespace vantrel::git
