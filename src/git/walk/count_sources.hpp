#pragma once
// What, besides the commit objects themselves, decides which commits a tip reaches: the
// shallow file (the commits it lists have no parents) and the grafts file (parents given in
// place of the written ones). A remembered count holds only while both are as they were, in
// the same object folder (one put in its place, say by a new clone, may hold other objects).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "git/store/oid_set.hpp"

namespace vantrel::git {

struct CountSources {
  std::string shallow;  // the files' bytes; empty when there is no such file
  std::string grafts;
  std::uint64_t objects_device = 0;  // the object folder's
  std::uint64_t objects_inode = 0;
  bool operator==(const CountSources&) const = default;
};

// The sources of the repository whose common folder is `common_dir`; none when one of the
// files is there but cannot be read whole (not a regular file, larger than the bound).
std::optional<CountSources> read_count_sources(const std::filesystem::path& common_dir);

// The commits a shallow file lists; none when a line is not one id.
std::optional<OidSet> shallow_commits(const std::string& shallow_text);

}  // namespace vantrel::git
