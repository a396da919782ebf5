#include <gtest/gtest.h>

#include "host_fixture.hpp"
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
