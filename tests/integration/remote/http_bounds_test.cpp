// A remote over HTTP whose server takes the connection and never answers: clone, fetch and sync
// end within the bounds of the program's own socket (the system git is not sent to wait on the
// same server again), and the sync puts the user's stashed work back.
#include <gtest/gtest.h>

#include <chrono>

#include "git/remote/bounded_socket_stream.hpp"
#include "git/remote/clone_fetch.hpp"
#include "git/remote/sync.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/loopback_service.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::error_of;

class SilentHttpServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(register_bounded_socket_stream({.connect = 2s, .silence = 2s}), 0);
  }
  static void TearDownTestSuite() { register_bounded_socket_stream(); }
  void SetUp() override { test::isolate_environment(); }

  std::string url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(silent.port()) + "/r.git";
  }
  // Far above the bounds, far below a wait without end.
  static void expect_bounded(Clock::time_point started, const std::string& what) {
    EXPECT_LT(Clock::now() - started, 60s) << what;
  }

  test::SilentListener silent;
};

TEST_F(SilentHttpServer, CloneAndFetchEndAtTheSilenceBoundWithoutTheSystemGit) {
  test::TempDir into;
  test::TestRepo local;
  local.write("a", "a");
  local.commit_all("a");
  local.git({"remote", "add", "origin", url("http")});
  // The system git would wait on the same server again: it is not asked.
  test::FakeGit git("exit 1\n");
  const auto started = Clock::now();
  const std::string cloned =
      error_of(clone_repo(url("http"), into.path() / "c", git::RemoteSettings{}));
  expect_bounded(started, cloned);
  EXPECT_TRUE(cloned.starts_with("Clone failed: ")) << cloned;
  EXPECT_NE(cloned.find("127.0.0.1 sent nothing for 2 s"), std::string::npos) << cloned;
  EXPECT_EQ(cloned.find("The system git fallback also failed: "), std::string::npos) << cloned;

  auto repo = test::open_repository(local.path());
  const auto fetch_started = Clock::now();
  const std::string fetched = error_of(fetch_origin(repo.get(), git::RemoteSettings{}));
  expect_bounded(fetch_started, fetched);
  EXPECT_TRUE(fetched.starts_with("Failed to fetch: ")) << fetched;
  EXPECT_NE(fetched.find("sent nothing for 2 s"), std::string::npos) << fetched;
  EXPECT_FALSE(git.ran());
}

// TLS runs over the same socket: a server that never starts the handshake ends it too. The
// stand-in git keeps the test to the built-in route.
TEST_F(SilentHttpServer, AnHttpsHandshakeThatNeverStartsEnds) {
  test::FakeGit git("exit 1\n");
  test::TempDir into;
  const auto started = Clock::now();
  const std::string cloned =
      error_of(clone_repo(url("https"), into.path() / "c", git::RemoteSettings{}));
  expect_bounded(started, cloned);
  // The TLS library reports the ended read in words of its own.
  EXPECT_TRUE(cloned.starts_with("Clone failed: SSL error")) << cloned;
}

TEST_F(SilentHttpServer, ASyncThatCannotFetchPutsTheWorkBack) {
  test::ServerAndClone origin;
  origin.local.git({"remote", "set-url", "origin", url("http")});
  origin.local.write("a.txt", "my local edit\n");
  origin.local.write("notes/untracked.txt", "never committed\n");
  auto repo = test::open_repository(origin.local.path());
  const auto started = Clock::now();
  const std::string error = error_of(sync_with_remote(repo.get(), git::RemoteSettings{}));
  expect_bounded(started, error);
  EXPECT_TRUE(error.starts_with("Failed to fetch: ")) << error;
  EXPECT_EQ(origin.local.read("a.txt"), "my local edit\n");
  EXPECT_EQ(origin.local.read("notes/untracked.txt"), "never committed\n");
  EXPECT_EQ(origin.local.git({"stash", "list"}), "");
}

}  // namespace
}  // namespace vantrel::git
