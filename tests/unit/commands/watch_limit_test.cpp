// The system's inotify watch limit reached: the log says which limit and how to raise it, and
// no status answer relies on the incomplete watcher. The test runs itself again in a private
// user namespace whose watch limit is lowered to 50 (/proc/sys/user/max_inotify_watches
// there), so the machine's own limit is left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "status_answers.hpp"
#include "support/isolated_env.hpp"
#include "support/log_capture.hpp"
#include "util/process.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::commands::test;
using vantrel::test::TestRepo;

constexpr const char* kInside = "VANTREL_TEST_LOW_WATCH_LIMIT";

TEST(WatchLimit, ReachedLimitIsNamedAndStatusDoesNotRelyOnTheWatcher) {
  if (std::getenv(kInside) == nullptr) {
    // Exit status 77: the namespace could not be made here.
    const std::string script =
        "echo 50 > /proc/sys/user/max_inotify_watches || exit 77; exec \"$0\" "
        "--gtest_filter=WatchLimit.*";
    auto ran = run_process({"unshare",
                            {"--user", "--map-root-user", "sh", "-c", script,
                             fs::read_symlink("/proc/self/exe").string()},
                            {},
                            {{kInside, "1"}},
                            std::nullopt});
    if (!ran || ran->exit_code == 77 || (ran->exit_code != 0 && ran->out.find("[ RUN") == std::string::npos)) {
      GTEST_SKIP() << "no private user namespace with its own watch limit here: "
                   << (ran ? ran->err : ran.error());
    }
    EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
    EXPECT_NE(ran->out.find("[  PASSED  ] 1 test"), std::string::npos) << ran->out;
    return;
  }

  vantrel::test::isolate_environment();
  TestRepo repo;
  for (int folder = 0; folder < 200; ++folder) repo.write("f" + std::to_string(folder) + "/x", "1\n");
  repo.commit_all("200 folders");
  vantrel::test::LogCapture logs;
  LongLived kept(repo.path());
  EXPECT_EQ(kept.answer(), git_answer(repo.path()));
  for (int folder = 0; folder < 200; folder += 40) {
    SCOPED_TRACE(folder);
    repo.write("f" + std::to_string(folder) + "/x", "changed " + std::to_string(folder) + "\n");
    EXPECT_EQ(kept.answer(), git_answer(repo.path()));
    EXPECT_EQ(kept.way(), "whole");
  }
  // The watcher's own thread writes the line.
  EXPECT_TRUE(logs.wait_for("No space left on device (os error 28): the system's limit on inotify "
                            "watches (fs.inotify.max_user_watches) is reached",
                            std::chrono::seconds(20)))
      << logs.text();
  EXPECT_TRUE(logs.contains("raise it with `sysctl fs.inotify.max_user_watches=524288`"));
}

}  // namespace
}  // namespace vantrel::commands
