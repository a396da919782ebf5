#pragma once
// Runs vantrel-cmd with a list of request lines and hands back its answer lines by id.
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace vantrel::commands::test {

struct DriverRun {
  std::map<std::string, nlohmann::json> answers;  // by id, dumped
  std::vector<nlohmann::json> events;
  std::vector<std::string> lines;
  int exit_code = -1;
};

DriverRun run_driver(const std::vector<std::string>& requests,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

}  // namespace vantrel::commands::test
