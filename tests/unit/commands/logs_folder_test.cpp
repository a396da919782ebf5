#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "util/folders.hpp"
#include "host_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

// Puts `folder` alone on PATH for the life of the object.
class OnlyOnPath {
 public:
  explicit OnlyOnPath(const std::filesystem::path& folder) : saved_(std::getenv("PATH")) {
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~OnlyOnPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  // A copy, because the pointer from `getenv` may stop being valid once `setenv` changes the
  // variable.
  std::string saved_;
};

TEST(OpenLogsFolder, CreatesTheFolderShowsItAndAnswersItsPath) {
  vantrel::test::isolate_environment();
  std::filesystem::remove_all(log_dir());
  vantrel::test::TempDir bin;
  const auto opened = bin / "opened";
  // The script still works with PATH narrowed: its shell is named by full path and `echo` is built
  // in.
  vantrel::test::write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > " + opened.string() + "\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  test::Host host;
  {
    OnlyOnPath path(bin.path());
    const auto reply = host.call("open_logs_folder");
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, nlohmann::json(log_dir().string()).dump());
  }
  EXPECT_TRUE(std::filesystem::is_directory(log_dir()));
  // The reply may come before the script has written its file, so this polls for up to 100 times
  // 20 ms, two seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(opened); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(vantrel::test::read_file(opened), log_dir().string() + "\n");
}

TEST(OpenLogsFolder, AnExplorerThatCannotStartRejects) {
  vantrel::test::isolate_environment();
  vantrel::test::TempDir empty;
  test::Host host;
  OnlyOnPath path(empty.path());
  const auto reply = host.call("open_logs_folder");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Failed to open log folder: No such file or directory (os error 2)");

  // With the resolver failing, the answer carries its reason, not the start error that the empty
  // PATH would give.
  host.parts().app.log_dir = []() -> Result<std::filesystem::path> { return fail("no data dir"); };
  EXPECT_EQ(host.call("open_logs_folder").body, "Could not resolve log dir: no data dir");
}

}  // namespace
}  // namespace vantrel::commands
