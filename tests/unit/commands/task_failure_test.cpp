/*
 * Checks that a call is still answered when its work throws, returns a failure or is dropped by a
 * stopped runtime. The responder's callback fills a promise, and the test blocks on the matching
 * future until the answer is in. Exceptions and dropped work come back as "Task join error" texts
 * that carry the task id.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <stdexcept>

#include "commands/call.hpp"
#include "host_fixture.hpp"

namespace vantrel::commands {
namespace {

// A call made by hand on a host's runtime, answered into a future.
struct HandCall {
  std::promise<CommandReply> promise;
  int answers = 0;
  CallPtr call;

  // The callback captures this, so a HandCall has to stay where it was built for as long as its
  // responder can still answer.
  HandCall(test::Host& host, const std::string& name) {
    const auto id = host.parts().runtime.next_task_id();
    call = std::make_shared<Call>(
        Call{name, id, Args(name, "{}"), host.parts().services(),
             std::make_shared<Responder>(id, [this](CommandReply r) { ++answers, promise.set_value(r); })});
  }
  // Works once per HandCall, since a promise hands out its future a single time.
  CommandReply reply() { return promise.get_future().get(); }
};

TEST(TaskFailure, BlockingWorkThatThrowsAnswersWithTheJoinErrorAndTheNextCallWorks) {
  test::Host host;
  // A std::exception adds its message with inner quotes escaped, while the thrown 42 has no
  // message to add, so that text ends at "panicked".
  struct Case {
    std::function<Result<int>()> work;
    std::string pattern;
  } cases[] = {
      {[]() -> Result<int> { throw std::runtime_error("disk \"gone\""); },
       R"(Task join error: task \d+ panicked with message "disk \\"gone\\"")"},
      {[]() -> Result<int> { throw 42; }, R"(Task join error: task \d+ panicked)"},
      {[]() -> Result<int> { return fail("plain failure"); }, "plain failure"},
      {[]() -> Result<int> { return 7; }, "7"},
  };
  for (auto& c : cases) {
    HandCall hand(host, "get_repo_status");
    run_blocking<int>(hand.call, c.work,
                      [](const CallPtr& call, Result<int> outcome) { answer(*call, outcome); });
    const auto reply = hand.reply();
    EXPECT_TRUE(std::regex_match(reply.body, std::regex(c.pattern))) << reply.body;
  }
}

TEST(TaskFailure, AnExceptionInTheTaskItselfStillAnswersOnce) {
  test::Host host;
  HandCall hand(host, "get_branches");
  run_guarded(hand.call, [] { throw std::logic_error("bad state"); });
  // The first run has already answered, so this rejection must stop in the responder; reaching the
  // callback would raise the count to 2.
  run_guarded(hand.call, [&] { reject(*hand.call, "second answer is dropped"); });
  const auto reply = hand.reply();
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(std::regex_match(
      reply.body, std::regex(R"(Task join error: task \d+ panicked with message "bad state")")))
      << reply.body;
  EXPECT_EQ(hand.answers, 1);
}

TEST(TaskFailure, ACallDroppedByAStoppedRuntimeIsAnsweredAsCancelled) {
  std::promise<CommandReply> promise;
  {
    Runtime runtime(1, 1);
    runtime.shutdown();
    auto responder = std::make_shared<Responder>(9, [&](CommandReply r) { promise.set_value(r); });
    // The job is empty and the runtime already stopped, so no answer can come from the job's own
    // code.
    runtime.spawn([responder] {});
  }
  const auto reply = promise.get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Task join error: task 9 was cancelled");
}

}  // namespace
}  // namespace vantrel::commands
