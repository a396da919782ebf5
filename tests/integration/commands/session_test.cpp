/*
 * Talks to one running driver call by call, so that each step builds on the state the one before
 * it left, and compares the answers with what the repositories themselves hold. Changes made
 * behind the driver's back are written to the working folder between calls.
 */
#include <gtest/gtest.h>

#include "driver_session.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::commands {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;

TEST(DriverSession, OpenChangeStageCommitAndCloseThroughTheDriver) {
  vantrel::test::isolate_environment();
  vantrel::test::TestRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");

  test::DriverSession driver;
  auto opened = driver.call("open_repository", {{"path", repo.path_string()}});
  ASSERT_TRUE(opened["ok"]) << opened.dump();
  EXPECT_EQ(opened["value"]["is_clean"], true);

  repo.write("a.txt", "two\n");
  // The count runs from the driver's start and not from this call, so an event printed earlier
  // would count as well. The event's payload is null: what changed has to be asked for, as the
  // next call does.
  ASSERT_EQ(driver.wait_for_events(1, 3s), 1u);
  EXPECT_EQ(driver.events[0].dump(), R"({"event":"files-changed","payload":null})");

  const auto status = driver.call("get_repo_status");
  EXPECT_EQ(status["value"]["files"].dump(),
            R"([{"path":"a.txt","staged":false,"status":"modified"}])");
  EXPECT_EQ(driver.call("stage_files", {{"paths", {"a.txt"}}})["value"], nullptr);
  const auto committed = driver.call("commit_changes", {{"message", "second"}});
  EXPECT_EQ(committed["value"], repo.rev());
  EXPECT_EQ(driver.call("get_repo_status")["value"]["is_clean"], true);
  EXPECT_EQ(driver.call("close_repository")["value"], nullptr);
  const auto closed = driver.call("get_repo_status");
  EXPECT_EQ(closed["error"], "No repository is open. Please open a repository first.");
  EXPECT_EQ(driver.finish(), 0);
}

TEST(DriverSession, CloneThenSyncAndPushThroughTheDriver) {
  vantrel::test::isolate_environment();
  vantrel::test::BareRepo server;
  vantrel::test::TestRepo source;
  source.write("a.txt", "one\n");
  source.commit_all("first");
  source.git({"push", "-q", server.url(), "main"});
  vantrel::test::TempDir parent;
  const std::string dest = (parent / "clone").string();

  test::DriverSession driver;
  const auto cloned = driver.call("clone_repository", {{"url", server.url()}, {"dest", dest}});
  ASSERT_TRUE(cloned["ok"]) << cloned.dump();
  // Cloning also opens the clone: no open_repository call comes before this one.
  EXPECT_EQ(driver.call("get_current_repo_path")["value"], dest);

  vantrel::test::write_file(std::filesystem::path(dest) / "b.txt", "two\n");
  // An empty list is accepted and not refused as a missing choice; b.txt is the one change in the
  // clone at this point.
  EXPECT_EQ(driver.call("stage_files", {{"paths", json::array()}})["value"], nullptr);
  ASSERT_TRUE(driver.call("commit_changes", {{"message", "second"}})["ok"]);
  const auto synced = driver.call("sync_repo");
  ASSERT_TRUE(synced["ok"]) << synced.dump();
  // ok only says that the command gave a value; whether the sync worked and whether it pushed
  // stand in the value itself.
  EXPECT_EQ(synced["value"]["success"], true) << synced.dump();
  EXPECT_EQ(synced["value"]["pushed"], true) << synced.dump();
  EXPECT_TRUE(synced["value"].contains("reconciled"));
  EXPECT_EQ(server.git({"log", "-1", "--format=%s", "main"}), "second\n");
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace vantrel::commands
