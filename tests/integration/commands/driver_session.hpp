#pragma once
// A running vantrel-cmd that a test talks to line by line: send a call, wait for its answer,
// and collect the events printed in between.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantrel::commands::test {

class DriverSession {
 public:
  // `wrapper`: a program and its arguments that run vantrel-cmd in their place (it ends with
  // the path of vantrel-cmd appended), such as `unshare -m`.
  explicit DriverSession(const std::vector<std::string>& wrapper = {});
  ~DriverSession();  // closes the input and waits for the driver to end

  // Sends {"id": n, "cmd": name, "args": args} and waits for the line that answers it.
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // Waits until `count` events have been printed in all, or `limit` passed; gives the count.
  std::size_t wait_for_events(std::size_t count, std::chrono::milliseconds limit);
  // Closes the input; gives the driver's exit code once it has ended.
  int finish();
  pid_t pid() const { return pid_; }

  std::vector<nlohmann::json> events;

 private:
  bool read_line(std::string& line, std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  std::string buffer_;
  std::size_t searched_ = 0;  // bytes of buffer_ known to hold no line end
  int next_id_ = 1;
};

}  // namespace vantrel::commands::test
