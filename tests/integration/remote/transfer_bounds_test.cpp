// Servers that keep an operation busy without end, over libgit2's own transports: one that
// trickles a byte now and then (never silent long enough for the silence bound), one that
// keeps sending for ever, and one that advertises more references than anyone holds. Each
// operation ends within its bounds with the reason, never hands over to the system git, and a
// sync puts the user's work back.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "git/remote/advertisement_cap.hpp"
#include "git/remote/bounded_socket_stream.hpp"
#include "git/remote/clone_fetch.hpp"
#include "git/remote/sync.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/git_daemon.hpp"
#include "support/http_server.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::error_of;

constexpr AdvertisementCaps kTestCaps{.bytes = 8 * 1024, .refs = 50, .name_bytes = 200};

class TransferBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The silence bound far above the floor's window: only the floor can end these.
    ASSERT_EQ(register_bounded_socket_stream({.connect = 10s, .silence = 30s}), 0);
    ASSERT_EQ(register_capped_transports(kTestCaps), 0);
  }
  static void TearDownTestSuite() {
    register_bounded_socket_stream();
    register_capped_transports();
  }
  void SetUp() override { test::isolate_environment(); }

  static RemoteSettings bounded(std::chrono::milliseconds window, size_t bytes,
                                std::chrono::milliseconds ceiling) {
    RemoteSettings settings;
    settings.transfer = {.floor_window = window, .floor_bytes = bytes, .ceiling = ceiling};
    return settings;
  }
};

std::string pkt(const std::string& payload) {
  char header[5];
  std::snprintf(header, sizeof header, "%04zx", payload.size() + 4);
  return header + payload;
}

// The head of a smart HTTP listing and the start of a line as long as a line may be, whose
// bytes then come one at a time at `every` (zero: as fast as the client takes them).
test::HttpResponse listing_that_never_ends(std::chrono::milliseconds every) {
  test::HttpResponse response;
  response.headers = {{"Content-Type", "application/x-git-upload-pack-advertisement"}};
  response.body = pkt("# service=git-upload-pack\n") + "0000" + "fff0";
  response.endless_body = true;
  response.drip_every = every;
  return response;
}

TEST_F(TransferBounds, ATricklingServerEndsCloneFetchAndSyncAtTheFloor) {
  test::HttpServer server([](const test::HttpRequest&) { return listing_that_never_ends(100ms); });
  const std::string url = server.url() + "/r.git";
  // Ten bytes a second against a floor of 1 KiB in 2 s.
  const RemoteSettings settings = bounded(2s, 1024, 120s);
  test::ServerAndClone origin;
  origin.local.git({"remote", "set-url", "origin", url});
  origin.local.write("a.txt", "my local edit\n");
  std::optional<test::FakeGit> git;
  git.emplace("exit 1\n");

  test::TempDir into;
  auto started = Clock::now();
  const std::string cloned = error_of(clone_repo(url, into.path() / "c", settings));
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_EQ(cloned.rfind("Clone failed: the transfer with 127.0.0.1 was stopped: less than 1 KiB "
                         "moved in 2 s", 0), 0u) << cloned;

  auto repo = test::open_repository(origin.local.path());
  started = Clock::now();
  const std::string fetched = error_of(fetch_origin(repo.get(), settings));
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_NE(fetched.find("less than 1 KiB moved in 2 s"), std::string::npos) << fetched;

  started = Clock::now();
  const std::string synced = error_of(sync_with_remote(repo.get(), settings));
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_TRUE(synced.starts_with("Failed to fetch: ")) << synced;
  EXPECT_NE(synced.find("less than 1 KiB moved in 2 s"), std::string::npos) << synced;
  EXPECT_FALSE(git->ran()) << "a bound the server ran into was handed to the system git";
  git.reset();
  EXPECT_EQ(origin.local.read("a.txt"), "my local edit\n");
  EXPECT_EQ(origin.local.git({"stash", "list"}), "");
}

TEST_F(TransferBounds, AServerThatKeepsSendingEndsAtTheCeiling) {
  // Fifty bytes a second pass a floor of 10 bytes a second, until the ceiling.
  test::HttpServer server([](const test::HttpRequest&) { return listing_that_never_ends(20ms); });
  test::FakeGit git("exit 1\n");
  test::TempDir into;
  const auto started = Clock::now();
  const std::string cloned =
      error_of(clone_repo(server.url() + "/r.git", into.path() / "c", bounded(1s, 10, 3s)));
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_GE(Clock::now() - started, 3s);
  EXPECT_NE(cloned.find("was stopped: still running after 3 s"), std::string::npos) << cloned;
  EXPECT_FALSE(git.ran());
}

// A listing of `count` references named "refs/heads/{i}" padded to `length`.
std::string listing_of(size_t count, size_t length) {
  std::string body = pkt("# service=git-upload-pack\n") + "0000";
  for (size_t i = 0; i < count; ++i) {
    std::string name = "refs/heads/" + std::to_string(i);
    name.resize(std::max(name.size(), length), 'x');
    body += pkt(std::string(40, 'a') + " " + name + (i == 0 ? std::string("\0side-band-64k", 14) : "") + "\n");
  }
  return body + "0000";
}

TEST_F(TransferBounds, WhatAServerAdvertisesIsCapped) {
  struct Case {
    const char* what;
    std::string listing;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"more references than the cap", listing_of(60, 20), "the server lists more than 50 references"},
      {"a name longer than the cap", listing_of(1, 300),
       "the server lists a reference name longer than 200 bytes"},
      {"a listing larger than the cap", listing_of(45, 190),
       "the server's list of references is larger than 8 KiB"},
  };
  for (const Case& c : cases) {
    test::HttpServer server([&](const test::HttpRequest&) {
      test::HttpResponse response;
      response.headers = {{"Content-Type", "application/x-git-upload-pack-advertisement"}};
      response.body = c.listing;
      return response;
    });
    test::FakeGit git("exit 1\n");
    test::TempDir into;
    const std::string cloned =
        error_of(clone_repo(server.url() + "/r.git", into.path() / "c", RemoteSettings{}));
    EXPECT_TRUE(cloned.starts_with("Clone failed: " + c.error)) << c.what << ": " << cloned;
    EXPECT_FALSE(git.ran()) << c.what;
  }
  // A listing within the caps, over git:// (libgit2's own transport behind the same check).
  test::TempDir served;
  test::run_git(served.path(), {"init", "-q", "--bare", "-b", "main", "repo.git"});
  test::TestRepo local;
  local.write("a.txt", "one\n");
  local.commit_all("first");
  local.git({"push", "-q", (served.path() / "repo.git").string(), "main"});
  test::GitDaemon daemon(served.path());
  test::TempDir into;
  auto cloned = clone_repo(daemon.url("repo.git"), into.path() / "c", RemoteSettings{});
  ASSERT_TRUE(cloned) << cloned.error();
  EXPECT_EQ(test::read_file(into.path() / "c" / "a.txt"), "one\n");
}

}  // namespace
}  // namespace vantrel::git
