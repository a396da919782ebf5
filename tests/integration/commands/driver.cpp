/*
 * Feeds a whole batch of requests to one vantrel-cmd process as its input, then sorts the output
 * lines once it has ended: lines with an "event" key go to the events, the rest are answers.
 */
#include "driver.hpp"

#include <sstream>

#include "util/process.hpp"

namespace vantrel::commands::test {

DriverRun run_driver(const std::vector<std::string>& requests,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  ProcessSpec child;
  child.program = std::string(VANTREL_BINARY_DIR) + "/vantrel-cmd";
  child.input = input;
  child.env = env;
  DriverRun run;
  auto output = run_process(child);
  if (!output) throw std::runtime_error(output.error());
  run.exit_code = output->exit_code;
  std::istringstream lines(output->out);
  for (std::string line; std::getline(lines, line);) {
    run.lines.push_back(line);
    auto value = nlohmann::json::parse(line);
    if (value.contains("event")) {
      run.events.push_back(value);
    } else {
      // The key is the id's JSON text: id 7 is found under "7", a string id keeps its quotes. A
      // repeated id keeps the last answer.
      run.answers[value["id"].dump()] = value;
    }
  }
  return run;
}

}  // namespace vantrel::commands::test
