// The system git fallback's ssh against a real sshd: it logs in with the key the program's own
// transport uses, gives up on a server that never answers, and is not asked where it could
// only repeat the built-in route's answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "git/remote/clone_fetch.hpp"
#include "git/remote/system_git.hpp"
#include "integration/remote/remote_fixture.hpp"
#include "ssh_test_support.hpp"
#include "support/error_of.hpp"
#include "support/loopback_service.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

class FallbackSsh : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel::test::isolate_environment();
    register_transport();
    fs::remove_all(ssh_dir());
    fs::create_directories(ssh_dir());
    fs::copy_file(server.client_key(), ssh_dir() / "id_ed25519");
  }
  void TearDown() override {
    if (fs::exists(keys / "session.pid")) {
      ::kill(std::stoi(vantrel::test::read_file(keys / "session.pid")), SIGKILL);
    }
  }
  // "git+ssh://" names the same server, but libgit2 1.5 cannot read it: only the system git
  // connects.
  std::string fallback_only_url(const fs::path& repository) const {
    return "git+" + server.url(repository);
  }

  vantrel::test::SshServer server;
  vantrel::test::TempDir keys;
};

TEST_F(FallbackSsh, LogsInWithTheHomeKeyOfTheOwnTransport) {
  // ssh itself would look for keys in the passwd entry's home, which holds none the server
  // knows; the program's own transport uses $HOME/.ssh/id_ed25519.
  vantrel::test::ServerAndClone origin;
  origin.local.git({"remote", "set-url", "origin", fallback_only_url(origin.server.path())});
  const std::string moved = origin.push_from_elsewhere("b.txt", "b\n");
  auto repo = vantrel::test::open_repository(origin.local.path());
  auto fetched = git::fetch_origin(repo.get(), git::RemoteSettings{});
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(origin.local.rev("refs/remotes/origin/main"), moved);
}

TEST_F(FallbackSsh, AMissingRepositoryIsAnsweredByTheBuiltInRouteAlone) {
  // The system git would log in and find the same nothing.
  vantrel::test::ServerAndClone origin;
  const fs::path missing = origin.server.path().parent_path() / "nope.git";
  origin.local.git({"remote", "set-url", "origin", server.url(missing)});
  auto repo = vantrel::test::open_repository(origin.local.path());
  vantrel::test::FakeGit git("exit 1\n");
  const std::string error =
      vantrel::test::error_of(git::fetch_origin(repo.get(), git::RemoteSettings{}));
  EXPECT_TRUE(error.starts_with("Failed to fetch: Remote git command exited with status 128\nfatal: '" +
                                missing.string() + "' does not appear to be a git repository"))
      << error;
  EXPECT_EQ(error.find("fallback"), std::string::npos) << error;
  EXPECT_FALSE(git.ran());
}

TEST_F(FallbackSsh, GivesUpOnAServerThatNeverAnswers) {
  vantrel::test::ServerAndClone origin;
  vantrel::test::SilentListener silent;
  // A key whose session process stops itself once logged in: from then on nothing answers,
  // not even the keep-alive requests.
  const fs::path frozen_key = keys / "frozen";
  make_key(frozen_key);
  server.authorize("command=\"echo $PPID > " + (keys / "session.pid").string() +
                   "; kill -STOP $PPID; sleep 30\" " + public_line(frozen_key));
  const OpenSshWaitBounds bounds{.connect = 1s, .probe_interval = 1s, .probes = 2};

  struct Case {
    const char* what;
    std::string url;
    std::optional<RemoteSshSettings> settings;
    std::string ssh_says;
  };
  const std::vector<Case> cases = {
      {"accepts TCP and never speaks",
       "ssh://git@127.0.0.1:" + std::to_string(silent.port()) + "/r.git", std::nullopt,
       "Connection timed out during banner exchange"},
      {"frozen after the login", server.url(origin.server.path()),
       RemoteSshSettings{frozen_key, std::nullopt}, "not responding"},
  };
  for (const Case& c : cases) {
    ProcessSpec spec = git::git_command();
    spec.args = {"ls-remote", "--", c.url};
    git::set_git_ssh_command(spec, git::fallback_ssh_command(c.settings, bounds));
    const auto started = std::chrono::steady_clock::now();
    auto run = run_process(spec);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run) << run.error();
    EXPECT_NE(run->exit_code, 0) << c.what;
    EXPECT_NE(run->err.find(c.ssh_says), std::string::npos) << c.what << ": " << run->err;
    EXPECT_LT(took, 30s) << c.what;
  }
}

}  // namespace
}  // namespace vantrel::ssh
