/*
 * Collects the paths whose size in the working folder reaches a threshold. The candidates are the
 * caller's paths or, when none are given, those of the repository's status rows. Failing to get
 * the folder or the status ends the search with that error, while a single path without a size
 * does not.
 */
#include "git/diff/large_files.hpp"

#include <algorithm>

#include "git/status/status.hpp"
#include "git/working_files.hpp"

namespace vantrel::git {

void to_json(nlohmann::ordered_json& out, const LargeFile& file) {
  out = nlohmann::ordered_json::object();
  out["path"] = file.path;
  out["size_bytes"] = file.size_bytes;
}

Result<std::vector<LargeFile>> find_large_files(git_repository* repo,
                                                const std::vector<std::string>& paths,
                                                std::uint64_t threshold) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());

  std::vector<std::string> candidates = paths;
  if (candidates.empty()) {
    auto status = get_status(repo);
    if (!status) return fail(status.error());
    for (const auto& file : status->files) candidates.push_back(file.path);
  }

  std::vector<LargeFile> large;
  for (const auto& candidate : candidates) {
    // What would be committed: a link is its short target text, never the file it points at.
    auto size = working_file_size(*workdir, candidate);
    // The bound is inclusive: with a threshold of 100, a size of 100 is listed and 99 is not.
    if (size && *size >= threshold) large.push_back({candidate, *size});
  }
  std::stable_sort(large.begin(), large.end(),
                   [](const LargeFile& a, const LargeFile& b) { return a.size_bytes > b.size_bytes; });
  return large;
}

}  // namespace vantrel::git
