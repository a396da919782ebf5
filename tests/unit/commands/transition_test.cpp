/*
 * Exercises the switch from one current repository to another: the stored path, the file watcher
 * and the error reporting have to change together. Real temporary folders and a test host are
 * used, with events counted on the host. Opening and cloning share one function but differ in how
 * they treat watcher trouble: opening logs a failed start and fails on a poisoned watcher lock,
 * while cloning passes over both.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "commands/repository_transition.hpp"
#include "host_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vantrel::commands {
namespace {
using namespace std::chrono_literals;
using vantrel::test::TempDir;
using vantrel::test::write_file;

TEST(Transition, AfterSwitchingFoldersEventsComeOnlyFromTheNewOne) {
  vantrel::test::isolate_environment();
  TempDir a, b;
  test::Host host;
  ASSERT_TRUE(make_current_repository(host.parts().services(), a.path().string(),
                                      TransitionKind::open));
  ASSERT_TRUE(make_current_repository(host.parts().services(), b.path().string(),
                                      TransitionKind::clone));
  EXPECT_EQ(host.state().current_repo_path().value(), b.path().string());
  write_file(a / "a.txt", "x");
  // The wait answers with the total number of events so far, so 0 after the full 900ms means the
  // write in the first folder went unnoticed.
  EXPECT_EQ(host.events.wait_for(1, 900ms), 0u);
  write_file(b / "b.txt", "x");
  EXPECT_EQ(host.events.wait_for(1, 3s), 1u);

  ASSERT_TRUE(close_current_repository(host.state()));
  EXPECT_FALSE(host.state().has_watcher());
  write_file(b / "c.txt", "x");
  // The total stays at the 1 event from b.txt: after closing, a write in the last folder no longer
  // counts.
  EXPECT_EQ(host.events.wait_for(2, 900ms), 1u);
}

TEST(Transition, AWatcherThatFailsToStartIsLoggedOnlyWhenOpening) {
  vantrel::test::isolate_environment();
  TempDir folder;
  test::Host host;
  // Replaces the real starter with one that fails, so the transition meets the error without the
  // system having to run out of watches.
  host.state().watcher_starter() = [](const std::string&, const AppHandle&)
      -> Result<std::unique_ptr<WorkingTreeWatcher>> {
    return fail("Failed to watch directory: no room");
  };
  std::ostringstream captured;
  log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  EXPECT_TRUE(make_current_repository(host.parts().services(), folder.path().string(),
                                      TransitionKind::clone));
  // The clone ran into the same failing starter, yet it succeeded and logged nothing.
  EXPECT_EQ(captured.str(), "");
  EXPECT_TRUE(make_current_repository(host.parts().services(), folder.path().string(),
                                      TransitionKind::open));
  // The sink holds a reference to the local stream, so it is taken out before the stream goes
  // away.
  log::install_sinks({});
  EXPECT_NE(captured.str().find(
                "[app_lib::commands][WARN] Could not start file watcher: Failed to watch "
                "directory: no room"),
            std::string::npos)
      << captured.str();
  EXPECT_EQ(host.state().current_repo_path().value(), folder.path().string());
  EXPECT_FALSE(host.state().has_watcher());
}

TEST(Transition, PoisonedLocks) {
  vantrel::test::isolate_environment();
  TempDir before, folder;
  {
    test::Host host;
    // Starting from a different path makes the later change to the new folder visible even though
    // the call itself fails.
    ASSERT_TRUE(host.state().set_repo_path(before.path().string()));
    host.state().poison_for_test(AppState::Field::watcher);
    // Opening: the path and the list change, the new watcher is dropped, the call fails.
    EXPECT_EQ(make_current_repository(host.parts().services(), folder.path().string(),
                                      TransitionKind::open)
                  .error(),
              "Lock error");
    EXPECT_EQ(host.state().current_repo_path().value(), folder.path().string());
    // Cloning passes over it.
    EXPECT_TRUE(make_current_repository(host.parts().services(), folder.path().string(),
                                        TransitionKind::clone));
  }
  {
    // A fresh host keeps the poisoned watcher lock of the first block out of this one. With the
    // path lock poisoned both kinds fail, and no watcher may be left behind.
    test::Host host;
    host.state().poison_for_test(AppState::Field::repo_path);
    for (auto kind : {TransitionKind::open, TransitionKind::clone}) {
      EXPECT_EQ(make_current_repository(host.parts().services(), folder.path().string(),
                                        kind)
                    .error(),
                "Lock error");
    }
    EXPECT_FALSE(host.state().has_watcher());
  }
}

}  // namespace
}  // namespace vantrel::commands
