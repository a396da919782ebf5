#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

TEST(AppState, WithNothingOpenThePathIsNullAndClosingIsNoError) {
  test::Host host;
  EXPECT_EQ(host.call("get_current_repo_path").body, "null");
  for (int i = 0; i < 2; ++i) {
    const auto closed = host.call("close_repository");
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.body, "null");
  }
  EXPECT_EQ(host.state().current_repo_path().error(),
            "No repository is open. Please open a repository first.");
}

TEST(AppState, CurrentPathIsKeptExactlyAsGiven) {
  test::Host host;
  ASSERT_TRUE(host.state().set_repo_path("/tmp//mixed/./path/"));
  EXPECT_EQ(host.call("get_current_repo_path").body, R"("/tmp//mixed/./path/")");
  EXPECT_EQ(host.state().current_repo_path().value(), "/tmp//mixed/./path/");
  EXPECT_EQ(host.call("close_repository").body, "null");
  EXPECT_EQ(host.call("get_current_repo_path").body, "null");
}

// The commit counts of a repository serve its next opening, also when another repository
// was open in between; they are let go when a folder other than theirs opens after that one.
// Each step is an opening (or a close) through the commands; counts are compared by identity.
TEST(AppState, TheCommitCountsOfAFolderServeItsNextOpening) {
  vantrel::test::isolate_environment();
  vantrel::test::TestRepo a;
  vantrel::test::TestRepo b;
  vantrel::test::TestRepo c;
  for (const auto* repo : {&a, &b, &c}) {
    repo->write("f.txt", "x\n");
    repo->commit_all("first");
  }
  test::Host host;
  auto open = [&](const std::string& path) {
    host.ok("open_repository", R"({"path":)" + nlohmann::json(path).dump() + "}");
    return host.state().current_repo_cache().value()->shared_counter();
  };
  const auto counts_of_a = open(a.path_string());
  EXPECT_EQ(open(a.path_string()), counts_of_a);  // opened again while open
  EXPECT_EQ(host.call("close_repository").body, "null");
  EXPECT_EQ(open(a.path_string() + "/"), counts_of_a);  // after a close, written otherwise
  const auto counts_of_b = open(b.path_string());
  EXPECT_NE(counts_of_b, counts_of_a);
  EXPECT_EQ(open(a.path_string()), counts_of_a);  // back from b
  EXPECT_NE(open(c.path_string()), counts_of_a);   // b's counts let go here
  EXPECT_NE(open(b.path_string()), counts_of_b);   // afresh; a's counts let go here
  EXPECT_NE(open(a.path_string()), counts_of_a);
}

TEST(AppState, PoisonedPathLockAnswersLockError) {
  test::Host host;
  ASSERT_TRUE(host.state().set_repo_path("/somewhere"));
  host.state().poison_for_test(AppState::Field::repo_path);
  for (const char* name : {"get_current_repo_path", "close_repository"}) {
    const auto reply = host.call(name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body, "Lock error") << name;
  }
  EXPECT_EQ(host.state().current_repo_path().error(), "Lock error");
  // The mark stays: a later call meets it again.
  EXPECT_EQ(host.call("get_current_repo_path").body, "Lock error");
}

TEST(AppState, PoisonedWatcherLockLeavesTheSlotAlone) {
  vantrel::test::isolate_environment();
  vantrel::test::TempDir folder;
  test::Host host;
  auto watcher = start_watcher(folder.path().string(), host.parts().app);
  ASSERT_TRUE(watcher) << watcher.error();
  EXPECT_EQ(host.state().store_watcher(std::move(*watcher)), nullptr);
  host.state().poison_for_test(AppState::Field::watcher);
  host.state().stop_watcher();  // does nothing on a poisoned lock
  EXPECT_TRUE(host.state().has_watcher());
  auto another = start_watcher(folder.path().string(), host.parts().app);
  ASSERT_TRUE(another);
  EXPECT_NE(host.state().store_watcher(std::move(*another)), nullptr);  // handed back
  // Closing still empties the path when only the watcher lock is poisoned.
  ASSERT_TRUE(host.state().set_repo_path(folder.path().string()));
  EXPECT_EQ(host.call("close_repository").body, "null");
  EXPECT_EQ(host.call("get_current_repo_path").body, "null");
}

}  // namespace
}  // namespace vantrel::commands
