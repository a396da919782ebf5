// The steps of a transport session against a real sshd that stops answering halfway.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ssh/keepalive.hpp"
#include "ssh/private_key.hpp"
#include "ssh/runtime.hpp"
#include "ssh/ssh_steps.hpp"
#include "ssh_test_support.hpp"

namespace vantrel::ssh {
namespace {

using namespace std::chrono_literals;

// A server that freezes after the channel is open leaves the exec request unanswered: the
// keep-alive rule ends the step after three intervals (1.5 s), long before its idle limit.
TEST(SessionSteps, AServerThatStopsAnsweringEndsAWaitingStepByTheKeepAliveRule) {
  vantrel::test::isolate_environment();
  vantrel::test::SshServer server;
  auto key = load_private_key(server.client_key());
  ASSERT_TRUE(key) << key.error();
  auto runtime = ssh_runtime();
  ASSERT_TRUE(runtime) << runtime.error();

  std::string failed_before;
  Status exec_outcome;
  Clock::duration exec_took{};
  (*runtime)->block_on<void>([&](SshRuntime::Strand strand) -> asio::awaitable<void> {
    auto made = new_client_session("127.0.0.1", server.port(), server.user());
    if (!made) co_return (void)(failed_before = made.error());
    SshSession session = std::move(*made);
    std::optional<SessionIo> io(std::in_place, strand, session.get());
    if (auto connected = co_await connect_session(*io, session.get(), "127.0.0.1",
                                                  server.port(), 60s);
        !connected) {
      co_return (void)(failed_before = connected.error());
    }
    KeepAlive keepalive({.interval = 500ms, .max_unanswered = 2}, session.get());
    auto auth =
        co_await authenticate(*io, session.get(), server.user(), key->get(), 60s, &keepalive);
    if (auth.outcome != AuthOutcome::Accepted) co_return (void)(failed_before = "login");
    auto channel = co_await open_session_channel(*io, session.get(), 60s, &keepalive);
    if (!channel) co_return (void)(failed_before = channel.error());

    auto frozen = server.freeze_sessions();
    auto started = Clock::now();
    exec_outcome = co_await exec_command(*io, channel->get(), "true", 60s, &keepalive);
    exec_took = Clock::now() - started;
    channel->reset();
    io.reset();
  });
  ASSERT_EQ(failed_before, "");
  ASSERT_FALSE(exec_outcome);
  EXPECT_EQ(exec_outcome.error(), "timed out");
  EXPECT_LT(exec_took, 10s);
}

}  // namespace
}  // namespace vantrel::ssh
