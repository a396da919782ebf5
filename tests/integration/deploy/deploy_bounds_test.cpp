// Deployments to hosts that stall: a host that accepts the connection and never speaks ends
// with an error, holds no worker the quick commands need, and a slow transfer that keeps moving
// is not cut.
#include <asio.hpp>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "util/folders.hpp"
#include "config/store.hpp"
#include "deploy/deploy.hpp"
#include "support/fake_program.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/scoped_env.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"
#include "unit/commands/host_fixture.hpp"
#include "util/process.hpp"

namespace vantrel::deploy {
namespace {

using namespace std::chrono_literals;

// A loopback port that accepts connections and never says a word on them.
class SilentHost {
 public:
  SilentHost() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentHost() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Whether `n` connections are held within `limit`.
  bool wait_for_connections(size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return held_.size() >= n; });
  }

  // Closes every held connection: the clients see the end of the stream.
  void hang_up() {
    asio::post(io_, [this] {
      std::lock_guard lock(mutex_);
      for (auto& socket : held_) socket->close();
    });
  }

 private:
  void accept() {
    auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
    acceptor_.async_accept(*socket, [this, socket](std::error_code error) {
      if (error) return;
      {
        std::lock_guard lock(mutex_);
        held_.push_back(socket);
      }
      arrived_.notify_all();
      accept();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held_;
};

config::DeployTarget target_at(uint16_t port) {
  config::DeployTarget target;
  target.id = "t1";
  target.name = "stalled";
  target.host = "127.0.0.1";
  target.user = "deployer";
  target.port = port;
  target.remote_path = "/srv/site";
  target.ssh_key_name = "deploytest";
  return target;
}

class DeployBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    std::filesystem::remove_all(config_dir());
    std::filesystem::remove_all(ssh_dir());
    std::filesystem::create_directories(ssh_dir());
    std::filesystem::copy_file(sshd.client_key(), ssh_dir() / "id_deploytest");
    test::write_file(work / "a.txt", "a");
  }
  void TearDown() override {
    std::filesystem::remove_all(config_dir());
    std::filesystem::remove_all(ssh_dir());
  }

  test::SshServer sshd;
  test::TempDir work;
};

TEST_F(DeployBounds, AHostThatNeverSpeaksEndsWithAnError) {
  SilentHost silent;
  const auto started = std::chrono::steady_clock::now();
  auto result = deploy_to_target(target_at(silent.port()), work.path().string(), {"a.txt"},
                                 {.connect = 2s, .probe_interval = 1s, .probes = 2});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("Deploy failed: ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// A transfer that lasts longer than the silence bound, and keeps moving all along.
TEST_F(DeployBounds, ASlowTransferThatKeepsMovingIsNotCut) {
  test::write_file(work / "big.bin", std::string(90'000, 'b'));
  // tar's archive, handed on in small pieces with pauses between them.
  test::write_fake_program(work / "bin", "tar",
                           "archive=\"$(mktemp)\"\n"
                           "PATH=/usr/bin:/bin tar \"$@\" > \"$archive\"\n"
                           "size=$(wc -c < \"$archive\"); i=0\n"
                           "while [ $((i * 4096)) -lt \"$size\" ]; do\n"
                           "  dd if=\"$archive\" bs=4096 skip=$i count=1 2>/dev/null; i=$((i + 1)); sleep 0.3\n"
                           "done\n"
                           "rm -f \"$archive\"\n");
  test::ScopedEnv path("PATH", test::path_with_first(work / "bin"));
  test::TempDir remote;
  auto target = target_at(sshd.port());
  target.user = sshd.user();
  target.remote_path = remote.path().string();

  const auto started = std::chrono::steady_clock::now();
  auto result = deploy_to_target(target, work.path().string(), {"a.txt", "big.bin"},
                                 {.connect = 20s, .probe_interval = 2s, .probes = 3});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_GT(std::chrono::steady_clock::now() - started, 6s);  // longer than the silence bound
  EXPECT_EQ(test::read_file(remote.path() / "big.bin"), std::string(90'000, 'b'));
}

// A server that keeps a deployment busy without end, each within the silence bounds: one that
// trickles a byte now and then, one that keeps sending. Each ends at the transfer's floor or
// ceiling with the reason, and what the pipeline started ends with it. (Each server stops by
// itself after 40 s, so that without the bounds the deployment ends and is answered "Deployed".)
TEST_F(DeployBounds, AServerThatTricklesOrNeverStopsEndsAtTheFloorOrTheCeiling) {
  struct Case {
    const char* what;
    std::string command;
    TransferBounds transfer;
    std::string reason;
  };
  const Case cases[] = {
      {"a trickle", "i=0; while [ $i -lt 200 ]; do printf x; sleep 0.2; i=$((i + 1)); done",
       {.floor_window = 1s, .floor_bytes = 4096, .ceiling = 60s}, "less than 4 KiB moved in 1 s"},
      {"a flood", "i=0; while [ $i -lt 400 ]; do head -c 65536 /dev/zero; sleep 0.1; i=$((i + 1)); done",
       {.floor_window = 1s, .floor_bytes = 4096, .ceiling = 3s}, "still running after 3 s"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path key = ssh_dir() / "id_forced";
    std::filesystem::remove(key);
    std::filesystem::remove(key.string() + ".pub");
    auto keygen = run_process({.program = "ssh-keygen",
                               .args = {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}});
    ASSERT_TRUE(keygen && keygen->success()) << c.what;
    std::string public_key = test::read_file(key.string() + ".pub");
    while (!public_key.empty() && public_key.back() == '\n') public_key.pop_back();
    sshd.authorize("command=\"" + c.command + "\" " + public_key);
    auto target = target_at(sshd.port());
    target.user = sshd.user();
    target.ssh_key_name = "forced";

    const auto started = std::chrono::steady_clock::now();
    auto result = deploy_to_target(target, work.path().string(), {"a.txt"},
                                   {.connect = 20s, .probe_interval = 10s, .probes = 6}, c.transfer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.what;
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), "Deploy failed: the transfer to 127.0.0.1 was stopped: " + c.reason)
        << c.what;
  }
}

// A user's ssh configuration that keeps a master connection open after each use
// (ControlPersist): the deployment's ssh shares no connection, so once it has answered, no
// master of it runs on, still talking to the server.
TEST_F(DeployBounds, NoSharedConnectionOutlivesTheDeployment) {
  test::TempDir shared;
  test::write_file(shared / "config", "Host *\n  ControlMaster auto\n  ControlPersist 20\n"
                                      "  ControlPath " + (shared / "master-%C").string() + "\n");
  // The real ssh, reading that configuration as if it were the user's own.
  auto found = run_process({.program = "sh", .args = {"-c", "command -v ssh"}});
  ASSERT_TRUE(found && found->success());
  std::string real_ssh = found->out;
  while (!real_ssh.empty() && real_ssh.back() == '\n') real_ssh.pop_back();
  test::write_fake_program(work / "bin", "ssh",
                           "exec " + real_ssh + " -F '" + (shared / "config").string() + "' \"$@\"\n");
  test::ScopedEnv path("PATH", test::path_with_first(work / "bin"));
  test::TempDir remote;
  auto target = target_at(sshd.port());
  target.user = sshd.user();
  target.remote_path = remote.path().string();

  auto result = deploy_to_target(target, work.path().string(), {"a.txt"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(test::read_file(remote.path() / "a.txt"), "a");
  for (const auto& entry : std::filesystem::directory_iterator(shared.path())) {
    EXPECT_EQ(entry.path().filename(), "config") << "a master connection runs on";
  }
}

// An SSH agent of its own on a socket in `folder`, holding `key`; stopped when it goes.
class Agent {
 public:
  Agent(const std::filesystem::path& folder, const std::filesystem::path& key)
      : socket_((folder / "agent.sock").string()) {
    // The agent listens before its starter returns, which prints "SSH_AGENT_PID={pid};".
    auto started = run_process({.program = "ssh-agent", .args = {"-s", "-a", socket_}});
    if (!started || !started->success()) return;
    const size_t at = started->out.find("SSH_AGENT_PID=");
    if (at != std::string::npos) pid_ = std::atoi(started->out.c_str() + at + 14);
    auto added = run_process({.program = "ssh-add", .args = {"--", key.string()},
                              .env = {{"SSH_AUTH_SOCK", socket_}}});
    ready_ = pid_ > 0 && added && added->success();
  }
  ~Agent() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool ready() const { return ready_; }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  int pid_ = -1;
  bool ready_ = false;
};

// The server refuses the target's key: the key the user's agent holds, which it would accept,
// is not tried in its place.
TEST_F(DeployBounds, ARefusedKeyIsTheEnd) {
  test::TempDir agent_dir;
  Agent agent(agent_dir.path(), sshd.client_key());
  ASSERT_TRUE(agent.ready());
  test::ScopedEnv auth_sock("SSH_AUTH_SOCK", agent.socket());
  auto keygen = run_process({.program = "ssh-keygen",
                             .args = {"-q", "-t", "ed25519", "-N", "", "-f", (ssh_dir() / "id_other").string()}});
  ASSERT_TRUE(keygen && keygen->success());
  test::TempDir remote;
  auto target = target_at(sshd.port());
  target.user = sshd.user();
  target.remote_path = remote.path().string();
  target.ssh_key_name = "other";

  auto result = deploy_to_target(target, work.path().string(), {"a.txt"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("Deploy failed: ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("Permission denied"), std::string::npos) << result.error();
  EXPECT_FALSE(std::filesystem::exists(remote.path() / "a.txt"));
}

// Deployments hold their task's worker for as long as they run; the quick commands still
// answer at once while at least as many of them as there are workers hang.
TEST_F(DeployBounds, StalledDeploymentsDoNotHoldUpTheQuickCommands) {
  SilentHost silent;
  commands::test::Host host;
  ASSERT_TRUE(config::save_deploy_target(host.secrets, target_at(silent.port())));
  test::TestRepo repo;
  repo.write("a.txt", "a");
  repo.commit_all("first");
  ASSERT_TRUE(host.call("open_repository", nlohmann::json{{"path", repo.path_string()}}.dump()).ok);

  const size_t stalled = std::max<size_t>(8, std::thread::hardware_concurrency());
  std::vector<std::future<commands::CommandReply>> deploys;
  for (size_t i = 0; i < stalled; ++i) {
    deploys.push_back(host.start("deploy_files", R"({"targetId":"t1","filePaths":["a.txt"]})"));
  }
  ASSERT_TRUE(silent.wait_for_connections(stalled, 60s));

  for (const std::string quick : {"get_theme", "get_config", "get_repo_status"}) {
    auto answer = host.start(quick);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << quick << " waited behind the deployments";
    EXPECT_TRUE(answer.get().ok) << quick;
  }

  silent.hang_up();
  for (auto& deploy : deploys) {
    ASSERT_EQ(deploy.wait_for(60s), std::future_status::ready);
    const auto reply = deploy.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body.rfind("Deploy failed: ", 0), 0u) << reply.body;
  }
}

}  // namespace
}  // namespace vantrel::deploy
