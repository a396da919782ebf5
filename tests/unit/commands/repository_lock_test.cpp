/*
 * Checks how RepositoryLock orders the commands that touch one repository. The fixture tests start
 * commands on a host, get a future for each and judge the replies together with what git then
 * lists as staged. Two of them take the lock directly through the host's state, so that commands
 * queue behind a hold whose end the test decides. The last two tests leave commands out: one
 * drives a bare lock and records the order in which holds are granted, the other compares the
 * locks looked up for several spellings of a path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.hpp"
#include "host_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::commands {
namespace {
using namespace std::chrono_literals;
using vantrel::test::TestRepo;

// Far above what any of these calls takes, even on a loaded machine.
constexpr auto kAnswerBound = 60s;

class RepositoryLockTest : public ::testing::Test {
 protected:
  // The environment comes first, since the configuration path removed next is looked up in it. The
  // commit gives git a HEAD to compare with, so `staged_count` starts at 0.
  void SetUp() override {
    vantrel::test::isolate_environment();
    std::filesystem::remove(config::config_file_path());
    repo.write("seed.txt", "seed\n");
    repo.commit_all("first");
    ASSERT_TRUE(host.state().set_repo_path(repo.path_string()));
  }

  // Starts one stage_files call per new file f0.txt, f1.txt, ...
  std::vector<std::future<CommandReply>> stage_each(int files) {
    std::vector<std::future<CommandReply>> calls;
    for (int i = 0; i < files; ++i) repo.write("f" + std::to_string(i) + ".txt", "x\n");
    for (int i = 0; i < files; ++i) {
      calls.push_back(
          host.start("stage_files", R"({"paths":["f)" + std::to_string(i) + R"(.txt"]})"));
    }
    return calls;
  }

  std::size_t staged_count() {
    // One path per line, so the newlines are the count: three staged files give 3, empty output
    // gives 0.
    const std::string listed = repo.git({"diff", "--cached", "--name-only"});
    return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
  }

  TestRepo repo;
  test::Host host;
};

TEST_F(RepositoryLockTest, ParallelStagingOfOneFileEachStagesEveryFile) {
  constexpr int kFiles = 24;
  auto calls = stage_each(kFiles);
  for (auto& call : calls) {
    // A bare `get` would block for good on a call that missed its turn; the bounded wait turns
    // that into a failure.
    ASSERT_EQ(call.wait_for(kAnswerBound), std::future_status::ready);
    const auto reply = call.get();
    EXPECT_TRUE(reply.ok) << reply.body;
  }
  // Successful replies alone would not show a lost update: two stagings that read the same index
  // and write it back one after the other would leave fewer than 24 paths.
  EXPECT_EQ(staged_count(), static_cast<std::size_t>(kFiles));
}

// While a long change holds the repository (as a sync does), changes wait their turn without
// holding a thread, so reads still answer; once it ends, every waiting change lands.
TEST_F(RepositoryLockTest, WaitingChangesHoldNoThreadAndLandAfterTheHolder) {
  std::promise<RepositoryLock::Held> taken;
  host.state().repository_lock(repo.path_string())->acquire([&](RepositoryLock::Held held) {
    taken.set_value(std::move(held));
  });
  RepositoryLock::Held long_change = taken.get_future().get();

  // `hardware_concurrency` may give 0 when the number is unknown; the floor of 2 then makes 6
  // calls, and 8 threads make 12.
  const int files = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 4;
  auto calls = stage_each(files);  // more calls than the runtime has worker threads
  EXPECT_EQ(calls.front().wait_for(100ms), std::future_status::timeout);
  auto read = host.start("get_branches");
  ASSERT_EQ(read.wait_for(kAnswerBound), std::future_status::ready);
  EXPECT_TRUE(read.get().ok);
  EXPECT_EQ(staged_count(), 0u);

  long_change.release();
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(kAnswerBound), std::future_status::ready);
    EXPECT_TRUE(call.get().ok);
  }
  EXPECT_EQ(staged_count(), static_cast<std::size_t>(files));
}

TEST_F(RepositoryLockTest, ChangesStillWaitingWhenTheProgramStopsAnswerCancelled) {
  // Both outlive the host in the block below, whose end destroys it while the calls still wait.
  std::vector<std::future<CommandReply>> calls;
  RepositoryLock::Held long_change;
  {
    test::Host stopping;
    ASSERT_TRUE(stopping.state().set_repo_path(repo.path_string()));
    // The lock is free here, so the callback runs before `acquire` returns and the hold is in
    // place when the calls start.
    stopping.state().repository_lock(repo.path_string())->acquire(
        [&](RepositoryLock::Held held) { long_change = std::move(held); });
    for (int i = 0; i < 3; ++i) calls.push_back(stopping.start("stage_files", R"({"paths":[]})"));
  }
  // Ends the hold after the host is gone, so the calls had no turn while it ran.
  long_change.release();
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(kAnswerBound), std::future_status::ready);
    const auto reply = call.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.body.starts_with("Task join error: task ")) << reply.body;
  }
  EXPECT_EQ(staged_count(), 0u);
}

// The status hashes working files that a discard rewrites: it must see the file as it was or
// as the discard left it, never in between (a file cut short while it was hashed).
TEST_F(RepositoryLockTest, AStatusBesideADiscardOfTheSameFileSeesItBeforeOrAfter) {
  // 2 MiB committed against 1 MiB written in each round, so the discard changes both length and
  // content and takes time the status can fall into.
  const std::string committed(2 << 20, 'c');
  repo.write("big.txt", committed);
  repo.commit_all("big");
  const auto modified = nlohmann::json::parse(
      R"([{"path":"big.txt","status":"modified","staged":false}])");
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    repo.write("big.txt", std::string(1 << 20, 'd'));
    auto discard = host.start("discard_files", R"({"paths":["big.txt"]})");
    auto status = host.start("get_repo_status");
    ASSERT_EQ(status.wait_for(kAnswerBound), std::future_status::ready);
    ASSERT_EQ(discard.wait_for(kAnswerBound), std::future_status::ready);
    const auto seen = status.get();
    ASSERT_TRUE(seen.ok) << seen.body;
    ASSERT_TRUE(discard.get().ok);
    const auto files = nlohmann::json::parse(seen.body)["files"];
    ASSERT_TRUE(files.empty() || files == modified) << files.dump();
  }
  EXPECT_EQ(repo.read("big.txt"), committed);
}

TEST(RepositoryLockModes, ReadsShareAChangeIsAloneAndNothingOvertakesAWaitingChange) {
  using Mode = RepositoryLock::Mode;
  auto lock = std::make_shared<RepositoryLock>();
  std::vector<std::string> started;
  std::map<std::string, RepositoryLock::Held> holds;
  const auto take = [&](const std::string& name, Mode mode) {
    // `name` is copied because a waiting callback runs after `take` has returned and its argument
    // is gone; `started` and `holds` live to the end of the test and are captured by reference.
    lock->acquire(
        [&, name](RepositoryLock::Held held) {
          started.push_back(name);
          holds[name] = std::move(held);
        },
        mode);
  };
  using Names = std::vector<std::string>;
  take("read 1", Mode::read);
  take("read 2", Mode::read);
  take("change 1", Mode::change);
  take("read 3", Mode::read);  // behind the waiting change
  take("change 2", Mode::change);
  // Holds are granted inside `acquire` or `release`, so the list can be checked straight after
  // them.
  EXPECT_EQ(started, (Names{"read 1", "read 2"}));
  holds["read 1"].release();
  EXPECT_EQ(started.size(), 2u);
  holds["read 2"].release();
  EXPECT_EQ(started, (Names{"read 1", "read 2", "change 1"}));
  holds["change 1"].release();
  EXPECT_EQ(started, (Names{"read 1", "read 2", "change 1", "read 3"}));
  holds["read 3"].release();
  EXPECT_EQ(started.back(), "change 2");
  holds["change 2"].release();
  take("read 4", Mode::read);
  EXPECT_EQ(started.back(), "read 4");
}

TEST(RepositoryLockKey, OneLockPerFolderOnDiskHoweverThePathIsWritten) {
  test::Host host;
  TestRepo repo;
  TestRepo other;
  const std::filesystem::path link = other.path().parent_path() / (other.path().filename().string() + "-link");
  std::filesystem::create_directory_symlink(repo.path(), link);
  auto lock = host.state().repository_lock(repo.path_string());
  for (const std::string& spelling :
       {repo.path_string() + "/", repo.path_string() + "/./", repo.path_string() + "//",
        (repo.path() / ".." / repo.path().filename()).string(), link.string()}) {
    EXPECT_EQ(host.state().repository_lock(spelling), lock) << spelling;
  }
  // Without this, a lookup that gave one lock for all folders would pass.
  EXPECT_NE(host.state().repository_lock(other.path_string()), lock);
  std::filesystem::remove(link);
}

}  // namespace
}  // namespace vantrel::commands
