// libgit2's own SSH back end against a real sshd: the host-key rule decides in the
// certificate callback, and the fallback git's ssh applies the same rule to the same file.
#include <gtest/gtest.h>

#include "util/folders.hpp"
#include "git/remote/bounded_socket_stream.hpp"
#include "git/remote/clone_fetch.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"
#include "support/sshd_server.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

class SshHostKeys : public ::testing::Test {
 protected:
  // As in the program: libgit2 opens every connection, this one too, through the bounded socket.
  static void SetUpTestSuite() { ASSERT_EQ(register_bounded_socket_stream(), 0); }
  void SetUp() override {
    test::isolate_environment();
    fs::create_directories(ssh_dir());
    fs::copy_file(server.client_key(), ssh_dir() / "id_ed25519",
                  fs::copy_options::overwrite_existing);
    fs::remove(known_hosts);
    origin.local.git({"remote", "set-url", "origin", server.url(origin.server.path())});
    moved = origin.push_from_elsewhere("b.txt", "b\n");
  }
  void TearDown() override {
    fs::remove(ssh_dir() / "id_ed25519");
    fs::remove(known_hosts);
  }
  test::SshServer server;
  test::ServerAndClone origin;
  fs::path known_hosts = ssh_dir() / "known_hosts";
  std::string moved;
  std::string host_name() const { return "[127.0.0.1]:" + std::to_string(server.port()); }
};

TEST_F(SshHostKeys, FirstContactIsRecordedThenTheKeyIsChecked) {
  auto repo = test::open_repository(origin.local.path());
  test::LogCapture logs;
  {
    test::FakeGit git("exit 1\n");  // the built-in path must carry it alone
    ASSERT_TRUE(fetch_origin(repo.get(), git::RemoteSettings{}).has_value());
    EXPECT_FALSE(git.ran());
  }
  EXPECT_EQ(origin.local.rev("refs/remotes/origin/main"), moved);
  const std::string key_words = server.host_key_line().substr(0, server.host_key_line().rfind(' '));
  EXPECT_EQ(test::read_file(known_hosts), host_name() + " " + key_words + "\n");

  ASSERT_TRUE(fetch_origin(repo.get(), git::RemoteSettings{})
                  .has_value());  // known now: accepted, nothing added
  EXPECT_EQ(test::read_file(known_hosts), host_name() + " " + key_words + "\n");
  EXPECT_TRUE(logs.messages("app_lib::git::repo", "WARN").empty());
}

TEST_F(SshHostKeys, AChangedKeyIsRefusedWithoutTheSystemGit) {
  test::TempDir other;
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (other.path() / "k").string())
                            .c_str()),
            0);
  const std::string impostor = test::read_file(other.path() / "k.pub");
  test::write_file(known_hosts, host_name() + " " + impostor.substr(0, impostor.rfind(' ')) + "\n");
  const std::string before = test::read_file(known_hosts);
  auto repo = test::open_repository(origin.local.path());
  test::LogCapture logs;

  test::FakeGit git("exit 0\n");
  const std::string error = test::error_of(fetch_origin(repo.get(), git::RemoteSettings{}));
  EXPECT_TRUE(error.starts_with("Failed to fetch: ")) << error;
  EXPECT_NE(error.find("has changed"), std::string::npos) << error;
  // A refusal for safety is final: the system git is not asked to try again.
  EXPECT_FALSE(git.ran());
  EXPECT_NE(origin.local.rev("refs/remotes/origin/main"), moved);
  EXPECT_EQ(test::read_file(known_hosts), before);
  const auto warnings = logs.messages("app_lib::git::repo", "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Built-in fetch failed: ")) << warnings[0];
}

TEST_F(SshHostKeys, ARefusedKeyIsOfferedOnceThenTheFallbackReportsIt) {
  // A key the server does not know: libgit2's back end asks for credentials again after each
  // refusal, and the second request must end the attempt instead of looping.
  fs::remove(ssh_dir() / "id_ed25519");
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + (ssh_dir() / "id_ed25519").string())
                            .c_str()),
            0);
  auto repo = test::open_repository(origin.local.path());
  test::LogCapture logs;
  const std::string error = test::error_of(fetch_origin(repo.get(), git::RemoteSettings{}));
  fs::remove(ssh_dir() / "id_ed25519.pub");
  EXPECT_TRUE(error.starts_with("Failed to fetch: ")) << error;
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  const auto warnings = logs.messages("app_lib::git::repo", "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("the server refused the offered SSH key"), std::string::npos)
      << warnings[0];
}

}  // namespace
}  // namespace vantrel::git
