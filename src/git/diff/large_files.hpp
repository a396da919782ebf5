#pragma once
// The check for files too large to commit comfortably.
#include <git2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

struct LargeFile {
  std::string path;
  std::uint64_t size_bytes = 0;
};

void to_json(nlohmann::ordered_json& out, const LargeFile& file);

// The regular files among `paths` (or, when empty, among the status rows, repeats included)
// whose size is at least `threshold`, largest first; equal sizes keep their order.
Result<std::vector<LargeFile>> find_large_files(git_repository* repo,
                                                const std::vector<std::string>& paths,
                                                std::uint64_t threshold);

}  // namespace vantrel::git
