#pragma once
// Answers one call exactly once. A responder dropped without an answer (its task was dropped
// by a stopping runtime) answers with the cancelled join-failure text, so no call is left open.
#include <atomic>
#include <cstdint>
#include <string>

#include "commands/command_host.hpp"

namespace vantrel::commands {

class Responder {
 public:
  Responder(std::uint64_t task_id, ReplyFn reply)
      : task_id_(task_id), reply_(std::move(reply)) {}
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Each gives true when it was the answer; later answers are dropped.
  bool resolve(std::string json_text) { return answer({true, std::move(json_text)}); }
  bool reject(std::string error_text) { return answer({false, std::move(error_text)}); }
  bool answered() const { return answered_.load(); }

 private:
  bool answer(CommandReply reply);

  std::uint64_t task_id_;
  ReplyFn reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace vantrel::commands
