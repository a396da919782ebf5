/*
 * Lists the regular files in the working directory whose size reaches a threshold, largest first.
 * Candidates are the caller's paths or, when none are given, those that get_status reports. Paths
 * that can't be joined or examined are skipped without an error, which covers files that were
 * deleted.
 */
#include "git/large_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "git/status.hpp"
#include "util/path_join.hpp"

namespace vantrel::git {

void to_json(nlohmann::ordered_json& out, const LargeFile& file) {
  out = nlohmann::ordered_json::object();
  out["path"] = file.path;
  out["size_bytes"] = file.size_bytes;
}

Result<std::vector<LargeFile>> find_large_files(git_repository* repo,
                                                const std::vector<std::string>& paths,
                                                std::uint64_t threshold) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail("No working directory");

  std::vector<std::string> candidates = paths;
  if (candidates.empty()) {
    auto status = get_status(repo);
    if (!status) return fail(status.error());
    for (const auto& file : status->files) candidates.push_back(file.path);
  }

  std::vector<LargeFile> large;
  for (const auto& candidate : candidates) {
    auto file = join_relative_path(workdir, candidate);
    if (!file) continue;
    struct stat info {};
    // stat follows symbolic links, so a link is measured by its target.
    if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // A file of exactly the threshold counts as large.
    if (size >= threshold) large.push_back({candidate, size});
  }
  // Files of equal size keep their candidate order.
  std::stable_sort(large.begin(), large.end(),
                   [](const LargeFile& a, const LargeFile& b) { return a.size_bytes > b.size_bytes; });
  return large;
}

}  // namespace vantrel::git
