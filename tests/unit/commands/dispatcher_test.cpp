/*
 * Checks command lookup by itself and then dispatching through a running host. Lookup must give
 * back the handler of the table entry for an exact name and nothing for a near miss. A name that
 * is not found is turned down by the dispatcher's return value without a reply, and the host turns
 * that into an error answer. Calls started together must each get their own answer.
 */
#include <gtest/gtest.h>

#include <set>

#include "commands/command_table.hpp"
#include "host_fixture.hpp"

namespace vantrel::commands {
namespace {

TEST(CommandTable, HoldsTheFiftySevenNamesOnce) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 57u);
  std::set<std::string_view> names;
  for (const auto& entry : table) {
    names.insert(entry.name);
    // The bounds are reached by real names: "uncommit" has 8 characters and
    // "test_provider_connection" has 24.
    EXPECT_GE(entry.name.size(), 8u) << entry.name;
    EXPECT_LE(entry.name.size(), 24u) << entry.name;
    EXPECT_NE(entry.name.size(), 19u) << entry.name;
    EXPECT_NE(entry.name.size(), 23u) << entry.name;
    EXPECT_EQ(find_command(entry.name), entry.handler);
  }
  EXPECT_EQ(names.size(), 57u);
}

TEST(CommandTable, MatchesOnlyTheExactName) {
  for (const char* name : {"GET_REPO_STATUS", "Get_repo_status", "get_repo_status ",
                           " get_repo_status", "get_repo", "uncommi", "get_repo_status_x",
                           "get_repo_deploy_targets_", "", "plugin:event|listen"}) {
    EXPECT_FALSE(find_command(name)) << '"' << name << '"';
  }
  EXPECT_TRUE(find_command("uncommit"));
  EXPECT_TRUE(find_command("test_provider_connection"));
}

TEST(Dispatcher, UnknownNameIsRejectedByTheHostWithoutAnswerFromATask) {
  {
    AppState state;
    AppHandle app;
    Runtime runtime(1, 1);
    config::MemoryCredentialStore secrets;
    bool replied = false;
    EXPECT_FALSE(dispatch_command(Services{state, app, runtime, secrets}, "get_repo_status ", "{}",
                                  [&](CommandReply) { replied = true; }));
    // The flag is read after shutdown, so a reply sent at any time up to then would be noticed.
    runtime.shutdown();
    EXPECT_FALSE(replied);
  }

  test::Host host;
  const auto reply = host.call("Get_Repo_Status");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Command Get_Repo_Status not found");
}

TEST(Dispatcher, ManyCallsAtOnceAreEachAnsweredOnce) {
  test::Host host;
  std::vector<std::future<CommandReply>> answers;
  // All 64 are started before the first is awaited. A second reply to one call would make its
  // promise throw.
  for (int i = 0; i < 64; ++i) answers.push_back(host.start("get_current_repo_path"));
  for (auto& answer : answers) {
    const auto reply = answer.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
  }
}

}  // namespace
}  // namespace vantrel::commands
