#pragma once
// The blob ids of many working files, worked out and stored on a few threads before they are
// added to the index one by one. libgit2 spends most of an add in the file's attribute lookup,
// its filters and storing its content; each thread does that on a handle of its own of the
// same repository, as libgit2 does it when it adds the file (stat data first, then the
// content, filtered by the attributes and stored).
#include <git2.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::git {

// A working file as libgit2 would add it: its stat data and its blob's id.
struct WorkingFileHash {
  struct stat info {};
  git_oid id{};
};

// One answer per path of `paths`, in order: nothing for a path that is not a regular file,
// changed while it was read, could not be stored or came earlier in the list (its second add
// starts from what the first put in the index), and for every path when the work is not
// spread (fewer than `kMinPathsToSpread` paths, no second handle of the same Git folder and
// working folder, or a `.gitattributes` among the paths, whose staging changes what the
// attribute lookups after it read).
inline constexpr std::size_t kMinPathsToSpread = 256;
std::vector<std::optional<WorkingFileHash>> hash_working_files(git_repository* repo,
                                                               const std::vector<std::string>& paths);

// Adds `path` to `index` from its hash where that adds exactly what git_index_add_bypath would
// add: the index holds the path in one entry of a regular file and in no conflict, the index
// does not ignore case, and the path is one no check of libgit2's refuses.
// False, with the index unchanged, otherwise.
bool add_hashed_file(git_index* index, const std::string& path, const WorkingFileHash& hash);

}  // namespace vantrel::git
