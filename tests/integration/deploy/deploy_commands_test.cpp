// The provider and deployment commands through the real dispatcher: deployments reach a real
// sshd on loopback, listings a loopback HTTP server.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "util/folders.hpp"
#include "config/store.hpp"
#include "support/git_fixture.hpp"
#include "support/http_server.hpp"
#include "support/isolated_env.hpp"
#include "support/sshd_server.hpp"
#include "unit/commands/host_fixture.hpp"

namespace vantrel::commands {
namespace {

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// Each test gets a fresh server, remote folder and host, with one target stored as t1. The tests
// work on target as a plain copy: a change to it reaches the commands only once it is saved again
// with config::save_deploy_target.
class DeployCommands : public ::testing::Test {
 protected:
  // Emptying both folders drops saved targets and known_hosts, so the first deployment of a test
  // is a first contact with its server.
  void SetUp() override {
    vantrel::test::isolate_environment();
    std::filesystem::remove_all(config_dir());
    std::filesystem::remove_all(ssh_dir());
    std::filesystem::create_directories(ssh_dir());
    // A target names its key without the id_ prefix: deploytest stands for the file id_deploytest
    // in this folder.
    std::filesystem::copy_file(sshd.client_key(), ssh_dir() / "id_deploytest");
    target.id = "t1";
    target.name = "staging";
    target.host = "127.0.0.1";
    target.user = sshd.user();
    target.port = sshd.port();
    // The space in the name makes the path one that falls apart if it reaches the remote shell
    // unquoted.
    target.remote_path = (remote.path() / "site dir").string();
    target.ssh_key_name = "deploytest";
    // The folder has to exist beforehand; FailureTexts shows a deployment into a missing one
    // failing.
    std::filesystem::create_directories(target.remote_path);
    ASSERT_TRUE(config::save_deploy_target(host.secrets, target));
  }
  void TearDown() override {
    std::filesystem::remove_all(config_dir());
    std::filesystem::remove_all(ssh_dir());
  }
  void open(const vantrel::test::TestRepo& repo) {
    ASSERT_TRUE(host.call("open_repository", R"({"path":)" + quoted(repo.path_string()) + "}").ok);
  }

  vantrel::test::SshServer sshd;
  vantrel::test::TempDir remote;
  config::DeployTarget target;
  test::Host host;
};

TEST_F(DeployCommands, DeployFilesAndCommitsToARealServer) {
  vantrel::test::TestRepo repo;
  repo.write("index.html", "<h1>v1</h1>");
  repo.write("gone.txt", "bye");
  repo.commit_all("first");
  repo.write("css/site.css", "body{}");
  repo.remove("gone.txt");
  // This commit adds css/site.css and deletes gone.txt. A deleted file has nothing to send, which
  // is why the answer to deploy_commit counts 1 file and not 2.
  const std::string second = repo.commit_all("second");
  repo.write("css/site.css", "body{color:red}");  // changed again after the commit
  open(repo);

  auto files = host.call("deploy_files", R"({"targetId":"t1","filePaths":["index.html"]})");
  ASSERT_TRUE(files.ok) << files.body;
  EXPECT_EQ(files.body, R"({"success":true,"message":"Deployed 1 file(s) to staging","files_transferred":1})");
  EXPECT_EQ(vantrel::test::read_file(std::filesystem::path(target.remote_path) / "index.html"), "<h1>v1</h1>");
  // First contact recorded the server's key in the one host-key store.
  EXPECT_TRUE(std::filesystem::exists(ssh_dir() / "known_hosts"));

  auto commit = host.call("deploy_commit", R"({"targetId":"t1","commitId":)" + quoted(second.substr(0, 8)) + "}");
  ASSERT_TRUE(commit.ok) << commit.body;
  EXPECT_EQ(commit.body, R"({"success":true,"message":"Deployed 1 file(s) to staging","files_transferred":1})");
  // The commit chooses which files go, the working folder gives their content: body{color:red}
  // arrives, not the committed body{}. The css folder was not on the server before.
  EXPECT_EQ(vantrel::test::read_file(std::filesystem::path(target.remote_path) / "css/site.css"), "body{color:red}");
}

TEST_F(DeployCommands, FailureTexts) {
  // Nothing is open yet, and the unknown target is still what gets reported: the target is looked
  // up before the repository. Swapping the two checks would change this text.
  EXPECT_EQ(host.call("deploy_commit", R"({"targetId":"nope","commitId":"x"})").body, "Deploy target not found");
  EXPECT_EQ(host.call("deploy_commit", R"({"targetId":"t1","commitId":"x"})").body,
            "No repository is open. Please open a repository first.");

  vantrel::test::TestRepo repo;
  repo.write("a.txt", "a");
  repo.commit_all("add");
  repo.remove("a.txt");
  const std::string deleting = repo.commit_all("delete");
  open(repo);
  EXPECT_EQ(host.call("deploy_commit", R"({"targetId":"t1","commitId":)" + quoted(deleting) + "}").body,
            "No files selected for deployment");
  // rfind with position 0 can match only at the start, so it gives 0 exactly when the text begins
  // with this prefix; what follows the colon is left open.
  EXPECT_EQ(host.call("deploy_commit", R"({"targetId":"t1","commitId":"0000000000000000000000000000000000000000"})")
                .body.rfind("Commit not found '0000000000000000000000000000000000000000': ", 0),
            0u);
  EXPECT_EQ(host.call("deploy_files", R"({"targetId":"t1","filePaths":[]})").body, "No files selected for deployment");
  EXPECT_EQ(host.call("deploy_files", R"({"targetId":"t1","filePaths":["../../etc/passwd"]})").body,
            "Invalid path '../../etc/passwd': '..' components are not allowed");

  target.remote_path = (remote.path() / "missing").string();
  // Saving under the same id replaces the stored target, so t1 now points at a folder that is not
  // there.
  ASSERT_TRUE(config::save_deploy_target(host.secrets, target));
  repo.write("b.txt", "b");
  // b.txt is in no commit: deploy_files takes its files from the working folder.
  const auto failed = host.call("deploy_files", R"({"targetId":"t1","filePaths":["b.txt"]})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body.rfind("Deploy failed: ", 0), 0u) << failed.body;
  EXPECT_NE(failed.body.find("missing"), std::string::npos) << failed.body;
  // First contact recorded the host key, and ssh's note of it stays out of the answer.
  EXPECT_TRUE(std::filesystem::exists(ssh_dir() / "known_hosts"));
  EXPECT_EQ(failed.body.find("Permanently added"), std::string::npos) << failed.body;

  // ssh's own many-line refusal of a changed host key reads with plain line ends.
  vantrel::test::write_file(ssh_dir() / "known_hosts",
                            "[127.0.0.1]:" + std::to_string(sshd.port()) +
                                " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
  // The known_hosts entry just written gives this host and port another ed25519 key than the
  // server's, so ssh refuses the connection before a file is sent.
  const auto changed = host.call("deploy_files", R"({"targetId":"t1","filePaths":["b.txt"]})");
  EXPECT_FALSE(changed.ok);
  EXPECT_NE(changed.body.find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos)
      << changed.body;
  EXPECT_NE(changed.body.find('\n'), std::string::npos) << changed.body;
  EXPECT_EQ(changed.body.find('\r'), std::string::npos) << changed.body;
}

// A listed file that tar cannot read (deleted from the working folder, or gone while the
// archive was written) is not on the server: the answer says so and names it, while the
// files that could be read still arrive.
TEST_F(DeployCommands, AFileThatCouldNotBeSentFailsTheDeployment) {
  vantrel::test::TestRepo repo;
  repo.write("index.html", "<h1>v2</h1>");
  repo.write("gone.txt", "bye");
  repo.commit_all("first");
  repo.remove("gone.txt");
  open(repo);

  const auto partial =
      host.call("deploy_files", R"({"targetId":"t1","filePaths":["index.html","gone.txt"]})");
  // A failed deployment may still have changed the server: index.html arrives although the answer
  // is an error, because the missing file alone is enough to fail the whole.
  EXPECT_FALSE(partial.ok) << partial.body;
  EXPECT_EQ(partial.body.rfind("Deploy failed: ", 0), 0u) << partial.body;
  EXPECT_NE(partial.body.find("gone.txt"), std::string::npos) << partial.body;
  EXPECT_EQ(vantrel::test::read_file(std::filesystem::path(target.remote_path) / "index.html"),
            "<h1>v2</h1>");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(target.remote_path) / "gone.txt"));
}

// Where the files land is never left to the remote shell: an empty remote path would be the
// login folder, "-" the folder the shell was in before.
TEST_F(DeployCommands, TheRemotePathAlwaysNamesTheFolder) {
  vantrel::test::TestRepo repo;
  repo.write("vantrel-deploy-probe.txt", "probe");
  open(repo);
  const std::string deploy = R"({"targetId":"t1","filePaths":["vantrel-deploy-probe.txt"]})";

  config::DeployTarget saved = target;
  saved.remote_path = "";
  const std::string json = nlohmann::ordered_json(saved).dump();
  EXPECT_EQ(host.call("save_deploy_target", R"({"target":)" + json + "}").body,
            "The remote path is empty: give the folder on the server to deploy into");
  // The refusal comes before anything is written: the store still has the path from SetUp.
  EXPECT_EQ(config::load_config_without_secrets().deploy_targets.at(0).remote_path,
            target.remote_path);

  // A target stored before the rule, as the configuration file may still hold it.
  ASSERT_TRUE(config::save_deploy_target(host.secrets, saved));
  // Saving through config skips the check in the save command, so the empty path does get stored
  // and the deployment has to refuse it itself.
  const auto empty = host.call("deploy_files", deploy);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.body, "The remote path is empty: give the folder on the server to deploy into");
  // The folder comes from the password database, as it does for a login over ssh, and not from
  // HOME, which can be set differently for this process.
  const char* login_home = ::getpwuid(::getuid())->pw_dir;
  const auto stray = std::filesystem::path(login_home) / "vantrel-deploy-probe.txt";
  EXPECT_FALSE(std::filesystem::exists(stray));
  std::filesystem::remove(stray);
}

TEST_F(DeployCommands, ProviderCommands) {
  // Every request gets this one list, whatever its path. test_provider_connection therefore finds
  // no user in the reply, which explains its message further down.
  vantrel::test::HttpServer gitlab([](const vantrel::test::HttpRequest&) {
    return vantrel::test::HttpResponse{
        .body = R"([{"id":5,"name":"n","path_with_namespace":"g/n","ssh_url_to_repo":"s","http_url_to_repo":"h","web_url":"w"}])"};
  });
  config::GitProvider provider;
  provider.id = "lab";
  provider.name = "Lab";
  provider.provider_type = "gitlab";
  provider.url = gitlab.url();
  provider.token = "tok";
  ASSERT_TRUE(config::save_provider(host.secrets, provider));
  // The same address and token are saved again under a second id with another type. That type is
  // stored as spelt and refused when the projects are listed.
  provider.id = "caps";
  provider.provider_type = "GitHub";
  ASSERT_TRUE(config::save_provider(host.secrets, provider));

  // The number 5 becomes the text "5", and fields the server left out get defaults: main for the
  // branch, empty text for the description and last activity.
  EXPECT_EQ(host.call("list_remote_projects", R"({"providerId":"lab","search":""})").body,
            R"([{"id":"5","name":"n","full_name":"g/n","description":"","ssh_url":"s","http_url":"h",)"
            R"("web_url":"w","default_branch":"main","last_activity":"","provider_type":"gitlab"}])");
  EXPECT_EQ(gitlab.requests().back().header("PRIVATE-TOKEN"), "tok");
  EXPECT_EQ(host.call("list_remote_projects", R"({"providerId":"caps","search":"x"})").body,
            "Unknown provider type: GitHub");
  EXPECT_EQ(host.call("list_remote_projects", R"({"providerId":"gone","search":""})").body, "Provider not found");
  EXPECT_EQ(host.call("list_remote_projects", R"({"providerId":"lab"})").body,
            "invalid args `search` for command `list_remote_projects`: command list_remote_projects "
            "missing required key search");
  EXPECT_EQ(host.call("test_provider_connection", R"({"providerId":"gone"})").body, "Provider not found");

  // The call succeeds although SSH does not: each part reports its own result, and without a key
  // SSH is not tried at all.
  const auto tested = host.call("test_provider_connection", R"({"providerId":"lab"})");
  ASSERT_TRUE(tested.ok) << tested.body;
  EXPECT_EQ(tested.body,
            R"j({"api_ok":true,"api_message":"API connected (could not parse user)","ssh_ok":false,)j"
            R"j("ssh_message":"No SSH key configured for this provider","ssh_tested":false})j");
}

}  // namespace
}  // namespace vantrel::commands
