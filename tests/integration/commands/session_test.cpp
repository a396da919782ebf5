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

}  // namespace
}  // namespace vantrel::commands
