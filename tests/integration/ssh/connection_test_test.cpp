// The provider SSH test against a real sshd whose keys run forced commands, so that each key
// makes the server answer in its own way.
#include "ssh/connection_test.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include <fmt/format.h>

#include "ssh/known_hosts.hpp"
#include "ssh_test_support.hpp"
#include "support/git_daemon.hpp"
#include "support/loopback_service.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

TEST(CleanConnectionOutput, KeepsWhatTheServerSaid) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "SSH connection successful"},
      {" \n\r\n\t", "SSH connection successful"},
      {"Warning: Permanently added 'x' (ED25519)\r\nHello\r\n", "Hello"},
      {"  Hi there!\n", "Hi there!"},
      {"a\r\nb\nc", "a\nb\nc"},
      {"a\rb\r", "a\rb"},
      {"Warning: Permanently added\n", "SSH connection successful"},
      {"x\n\ny\n", "x\n\ny"},
  };
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(clean_connection_output(output), expected) << output;
  }
}

class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vantrel::test::isolate_environment(); }
  void SetUp() override {
    fs::remove_all(ssh_dir());
    fs::create_directories(ssh_dir());
  }
  // A key whose login runs `command` on the server.
  fs::path key_running(const std::string& command) {
    fs::path key = keys / ("k" + std::to_string(made++));
    make_key(key);
    server.authorize("command=\"" + command + "\" " + public_line(key));
    return key;
  }
  Result<std::string> run(const fs::path& key, ConnectionTestTimings timings = {}) {
    return test_ssh_connection("127.0.0.1", server.port(), server.user(), key, timings);
  }

  vantrel::test::SshServer server;
  vantrel::test::TempDir keys;
  int made = 0;
};

TEST_F(ConnectionTest, ReportsTheServersGreeting) {
  struct Case {
    std::string command;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"true", "SSH connection successful"},
      {"echo '  Hi user! You have no shell access.  ' >&2; exit 1",
       "Hi user! You have no shell access."},
      // The shell's exit status goes out at once; its words follow a second later, still
      // before the channel's end.
      {"(sleep 1; echo '  Hi late user!  ' >&2) & exit 1", "Hi late user!"},
      {"printf 'Warning: Permanently added x\\r\\nHello\\r\\n'", "Hello"},
      {"printf '  \\n \\r\\n'", "SSH connection successful"},
  };
  for (const auto& c : cases) {
    auto result = run(key_running(c.command));
    ASSERT_TRUE(result) << c.command << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.command;
  }
  // Without a forced command the empty command runs the login shell, which says nothing.
  auto plain = run(server.client_key());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "SSH connection successful");
}

TEST_F(ConnectionTest, CollectsWhileOutputKeepsComingThenStopsAfterSilence) {
  // Each wait for output lasts 2 s. Six words half a second apart span 2.5 s, longer than
  // one wait, and each gap leaves 1.5 s to spare; then the server is silent for 20 s.
  ConnectionTestTimings quick{.inactivity = 10s, .output_wait = 2s};
  auto started = std::chrono::steady_clock::now();
  auto result = run(key_running("printf a; for w in b c d e f; do sleep 0.5; printf ' %s' $w; "
                                "done; exec sleep 20"),
                    quick);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "a b c d e f");
  EXPECT_LT(took, 15s);

  auto silent = run(key_running("exec sleep 20"), quick);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(*silent, "SSH connection successful");
}

TEST_F(ConnectionTest, FailuresGiveTheirTexts) {
  make_key(keys / "stranger");
  make_key(keys / "locked", "ed25519", "secret");
  make_key(keys / "other_host");
  const uint16_t closed_port = vantrel::test::free_loopback_port();

  EXPECT_EQ(run(keys / "absent").error(),
            "Failed to load SSH key: No such file or directory (os error 2)");
  EXPECT_EQ(run(keys / "locked").error(),
            "Failed to load SSH key: the key is protected by a passphrase, which is not supported");
  EXPECT_EQ(run(keys / "stranger").error(), "SSH authentication rejected by server");

  auto refused = test_ssh_connection("127.0.0.1", closed_port, "git", server.client_key());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(fmt::format("SSH connection to 127.0.0.1:{} failed: ",
                                                      closed_port)))
      << refused.error();

  // A host whose recorded key differs is refused before any login.
  vantrel::test::write_file(default_known_hosts_file(),
                            known_hosts_name("127.0.0.1", server.port()) + " " +
                                public_line(keys / "other_host") + "\n");
  auto changed = run(server.client_key());
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().starts_with(
      fmt::format("SSH connection to 127.0.0.1:{} failed: ", server.port())))
      << changed.error();
}

TEST_F(ConnectionTest, ASilentPeerTripsTheInactivityLimitDuringTheHandshake) {
  // A TCP listener that never speaks: the version exchange never completes.
  vantrel::test::SilentListener silent;
  const uint16_t port = silent.port();

  auto started = std::chrono::steady_clock::now();
  auto result = test_ssh_connection("127.0.0.1", port, "git", server.client_key(),
                                    {.inactivity = 300ms, .output_wait = 5s});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(fmt::format("SSH connection to 127.0.0.1:{} failed: ", port)))
      << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ConnectionTest, AKeyThatIsNoFileFailsAtOnceAndHoldsNoOtherSessionUp) {
  const fs::path good = key_running("true");
  const fs::path pipe = keys / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A writer holds the pipe open, so that a reader that waited on it would wait for good;
  // closing it lets such a reader go when the test has seen enough.
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  fs::create_symlink("/dev/zero", keys / "zero");
  {
    std::ofstream(keys / "huge").close();
    fs::resize_file(keys / "huge", 3ull << 30);  // sparse
  }
  for (const char* name : {"pipe", "zero", "huge"}) {
    auto bad = std::async(std::launch::async, [&] { return run(keys / name); });
    // A working key's test goes on beside the bad one.
    auto other = run(good);
    EXPECT_TRUE(other) << name << ": " << other.error();
    if (bad.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << name << ": the key load still waits";
      ::close(writer);
    }
    const auto result = bad.get();
    ASSERT_FALSE(result) << name;
    EXPECT_TRUE(result.error().starts_with("Failed to load SSH key: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with("not a regular file") ||
                result.error().ends_with("file too large"))
        << result.error();
  }
  ::close(writer);
}

}  // namespace
}  // namespace vantrel::ssh
