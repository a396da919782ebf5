#pragma once
// Brackets a long engine operation with "[label] start" and "[label] done in Nms" log lines.
#include <chrono>
#include <string>

namespace vantrel::git {

class OperationTimer {
 public:
  explicit OperationTimer(std::string label);
  ~OperationTimer();
  OperationTimer(const OperationTimer&) = delete;
  OperationTimer& operator=(const OperationTimer&) = delete;

 private:
  std::string label_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace vantrel::git
