#pragma once
// The entries of git's loose reference folders as they stand, readable or not: what a
// listing of references that stops at an entry it cannot read leaves out can be told from it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::git {

struct LooseRefEntries {
  std::vector<std::string> readable;  // regular files (reached through a link or not)
  std::vector<std::string> broken;    // links to nothing, and anything else that is no folder
};

// Every entry below `folder` (such as "refs/heads/") of the references in `common_dir` that
// is not a folder, by full name and in name order; names ending in ".lock" are left out, and
// links to folders are not followed. A folder that cannot be listed is passed over.
LooseRefEntries loose_ref_entries(const std::filesystem::path& common_dir, std::string_view folder);

}  // namespace vantrel::git
