#pragma once
// Collects the program's log lines for the length of a scope:
//   test::LogCapture logs;
//   operation();
//   EXPECT_TRUE(logs.contains("[fetch] start"));
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string text() const;
  // Every line so far, in the program's line form.
  std::vector<std::string> lines() const;
  // True when some line holds `text`.
  bool contains(const std::string& text) const;
  // Waits until some line holds `text` (another thread may be logging), at most `limit`.
  // True when it came.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) const;
  // The messages (the text after "[LEVEL] ") of the lines of `target` at `level`
  // ("INFO", "WARN", "ERROR").
  std::vector<std::string> messages(const std::string& target, const std::string& level) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantrel::test
