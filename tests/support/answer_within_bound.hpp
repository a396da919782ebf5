#pragma once
// A call that may block for good inside a library (nothing can stop it once it waits): its
// answer, or, when none comes within a minute, a failure and the end of the test program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace vantrel::test {

inline std::string answer_within_bound(const std::function<std::string()>& operation) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto answer = promise->get_future();
  std::thread([promise, operation] { promise->set_value(operation()); }).detach();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation did not answer within a minute";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return answer.get();
}

}  // namespace vantrel::test
