/*
 * Keeps one vantrel-cmd process running behind two pipes, so that a test can send a request, look
 * at the result and then send the next. Calls, event waits and the final drain take their lines
 * from one shared buffer, and events met on the way are kept in arrival order.
 */
#include "driver_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel::commands::test {

DriverSession::DriverSession(const std::vector<std::string>& wrapper) {
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the started program, except for the copies dup2 makes
  // as its stdin and stdout. A leaked write end would keep its stdin open after finish() closes
  // ours.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::vector<std::string> argv = wrapper;
    argv.push_back(std::string(VANTREL_BINARY_DIR) + "/vantrel-cmd");
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    ::execvp(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_driver_ = in[1];
  from_driver_ = out[0];
}

DriverSession::~DriverSession() {
  if (pid_ > 0) finish();
}

int DriverSession::finish() {
  if (to_driver_ >= 0) {
    ::close(to_driver_);
    to_driver_ = -1;
  }
  // Output is drained before the wait, since a child blocked on a full pipe could not exit. Late
  // events are kept, late answers dropped.
  std::string line;
  while (read_line(line, std::chrono::seconds(20))) {
    auto value = nlohmann::json::parse(line);
    if (value.contains("event")) events.push_back(value);
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  ::close(from_driver_);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DriverSession::read_line(std::string& line, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Only the bytes read since the last look are searched: an answer can be megabytes long.
    if (auto end = buffer_.find('\n', searched_); end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      searched_ = 0;
      return true;
    }
    // With "abc" buffered the next search starts at 3; once "d\nxy" arrives it finds the newline
    // at 4, hands out "abcd" and leaves "xy" for the next call.
    searched_ = buffer_.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{from_driver_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t got = ::read(from_driver_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

nlohmann::json DriverSession::call(const std::string& name, const nlohmann::json& args) {
  const int id = next_id_++;
  const std::string request =
      nlohmann::json{{"id", id}, {"cmd", name}, {"args", args}}.dump() + "\n";
  if (::write(to_driver_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    throw std::runtime_error("write to vantrel-cmd failed");
  }
  std::string line;
  while (read_line(line, std::chrono::seconds(30))) {
    auto value = nlohmann::json::parse(line);
    if (value.contains("event")) {
      events.push_back(value);
    } else if (value["id"] == id) {
      return value;
    }
  }
  throw std::runtime_error("no answer from vantrel-cmd for " + name);
}

// The count is the total held, not the number of new ones: with two events already gathered by
// call(), asking for three waits for one more. Answers read here are dropped, and a timeout
// returns the smaller total.
std::size_t DriverSession::wait_for_events(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (events.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_line(line, left)) break;
    auto value = nlohmann::json::parse(line);
    if (value.contains("event")) events.push_back(value);
  }
  return events.size();
}

}  // namespace vantrel::commands::test
