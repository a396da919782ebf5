#pragma once
// What a deployment answers, and which of a commit's files it sends.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::deploy {

struct DeployResult {
  bool success = true;
  std::string message;
  std::uint64_t files_transferred = 0;
};

// {"success":true,"message":"...","files_transferred":N}
void to_json(nlohmann::ordered_json& out, const DeployResult& result);

// A commit file as the history gives it: its path and status ("added", "deleted", ...).
struct ChangedPath {
  std::string path;
  std::string status;
};

// The path of every entry whose status is not exactly "deleted", in order.
template <class Entries>
std::vector<std::string> deployable_paths(const Entries& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) {
    if (entry.status != "deleted") paths.push_back(entry.path);
  }
  return paths;
}

}  // namespace vantrel::deploy
