#pragma once
// Drives the real dispatcher, runtime and state the way the shell does, and waits for answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_host.hpp"
#include "commands/dispatch.hpp"
#include "commands/host_parts.hpp"
#include "config/memory_credential_store.hpp"

namespace vantrel::commands::test {

// Collects "files-changed" and other events as they are emitted.
class EventLog {
 public:
  void add(const std::string& event, const std::string& payload) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event + ":" + payload);
    }
    changed_.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until at least `n` events arrived or `limit` passed; gives the count.
  std::size_t wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class Host {
 public:
  // Tokens and passwords go to an in-memory credential store.
  Host()
      : host_([this](const std::string& event,
                     const std::string& payload) { events.add(event, payload); },
              secrets) {}

  // Dispatches and waits for the one answer.
  CommandReply call(const std::string& name, const std::string& args = "{}") {
    return start(name, args).get();
  }
  std::future<CommandReply> start(const std::string& name, const std::string& args = "{}") {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    host_.dispatch(name, args, [promise](CommandReply reply) { promise->set_value(reply); });
    return future;
  }

  // The answer's body, expecting success (or failure) as a test assertion.
  std::string ok(const std::string& name, const std::string& args = "{}") {
    const auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.body;
    return reply.body;
  }
  std::string error(const std::string& name, const std::string& args = "{}") {
    const auto reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << ": " << reply.body;
    return reply.body;
  }

  HostParts& parts() { return host_.parts(); }
  AppState& state() { return host_.parts().state; }

  EventLog events;
  config::MemoryCredentialStore secrets;

 private:
  CommandHost host_;
};

}  // namespace vantrel::commands::test
