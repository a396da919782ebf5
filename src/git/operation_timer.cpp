/*
 * Logs one line on construction and one on destruction, so the object's scope is what gets
 * measured.
 */
#include "git/operation_timer.hpp"

#include "util/log.hpp"

namespace vantrel::git {

OperationTimer::OperationTimer(std::string label)
    : label_(std::move(label)), started_(std::chrono::steady_clock::now()) {
  log::repo().info("[{}] start", label_);
}

OperationTimer::~OperationTimer() {
  // Whole milliseconds, cut rather than rounded: 1.9 ms logs as 1ms.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started_);
  log::repo().info("[{}] done in {}ms", label_, elapsed.count());
}

}  // namespace vantrel::git
