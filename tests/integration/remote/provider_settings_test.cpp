// The SSH key and port that a configured provider gives a remote reach every network
// operation: the remote commands read them from the configuration for each call and hand them
// down, and the fallback git's GIT_SSH_COMMAND carries them.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/remote_config.hpp"
#include "config/memory_credential_store.hpp"
#include "config/store.hpp"
#include "git/remote/clone_fetch.hpp"
#include "git/remote/push.hpp"
#include "git/remote/remote_settings.hpp"
#include "git/remote/system_git.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "unit/commands/host_fixture.hpp"
#include "util/folders.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

config::GitProvider work_provider() {
  return {.id = "p1",
          .name = "Work",
          .provider_type = "gitlab",
          .url = "https://127.0.0.1/",
          .ssh_key_name = "work",
          .ssh_port = 2222};
}

// How many of the fake git's calls ran with `ssh_command` as their GIT_SSH_COMMAND.
size_t calls_with(const test::FakeGit& git, const std::string& ssh_command) {
  const std::string calls = git.ran() ? git.log() : "";
  const std::string line = "ssh:" + ssh_command + "\n";
  size_t count = 0;
  for (size_t at = calls.find(line); at != std::string::npos; at = calls.find(line, at + 1)) {
    ++count;
  }
  return count;
}

class ProviderSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    key = ssh_dir() / "id_work";
    test::write_file(key, "private");
    config::AppConfig settings;
    settings.providers.push_back(work_provider());
    config::MemoryCredentialStore secrets;
    ASSERT_TRUE(config::save_config(secrets, settings).has_value());
  }
  void TearDown() override {
    fs::remove(config_dir() / "config.json");
    fs::remove(key);
  }
  fs::path key;
  // libgit2 1.5 cannot read "git+ssh://": every remote call goes to the system git.
  const std::string url = "git+ssh://git@127.0.0.1:1/group/repo.git";
};

TEST_F(ProviderSettings, AreReadFromTheConfiguration) {
  const RemoteSettings settings = commands::current_remote_settings();
  EXPECT_EQ(remote_ssh_settings(settings, url), (ssh::RemoteSshSettings{key, 2222}));
  EXPECT_EQ(remote_ssh_settings(settings, "git@elsewhere.test:r.git"), std::nullopt);
  test::TestRepo local;
  auto repo = test::open_repository(local.path());
  EXPECT_EQ(origin_ssh_settings(settings, repo.get()), std::nullopt);
  local.git({"remote", "add", "origin", url});
  EXPECT_EQ(origin_ssh_settings(settings, repo.get()), (ssh::RemoteSshSettings{key, 2222}));
  EXPECT_EQ(origin_ssh_settings(RemoteSettings{}, repo.get()), std::nullopt);
}

TEST_F(ProviderSettings, ReachTheFallbackGitOfCloneFetchPushAndTheCheck) {
  // libgit2 cannot read the URL, so the system git runs.
  test::TestRepo local;
  local.write("a", "a");
  const std::string head = local.commit_all("a");
  local.git({"remote", "add", "origin", url});
  auto repo = test::open_repository(local.path());
  test::TempDir target;
  const RemoteSettings settings = commands::current_remote_settings();

  test::FakeGit git("case \"$1\" in ls-remote) printf '" + head +
                    "\\trefs/heads/main\\n';; clone) mkdir -p \"$4\";; esac\nexit 0\n");
  EXPECT_TRUE(clone_repo(url, target.path() / "c", settings).has_value());
  EXPECT_TRUE(fetch_origin(repo.get(), settings).has_value());
  EXPECT_TRUE(push_branch(repo.get(), settings).has_value());
  // clone, fetch, push and ls-remote all carry the provider's key and port.
  EXPECT_EQ(calls_with(git, ssh_command_line(key, 2222)), 4u) << git.log();
  EXPECT_NE(git.log().find("args:[ls-remote][origin][refs/heads/main]"), std::string::npos);
}

// Each remote command reads the configuration when it runs: a provider saved a moment ago
// gives the next call its key, with no restart in between.
TEST_F(ProviderSettings, EachRemoteCommandUsesTheKeyConfiguredWhenItRuns) {
  const fs::path other_key = ssh_dir() / "id_other";
  test::write_file(other_key, "private");
  test::TestRepo local;
  local.write("a", "a");
  const std::string head = local.commit_all("a");
  local.git({"remote", "add", "origin", url});
  test::TempDir target;
  commands::test::Host host;
  host.ok("open_repository", nlohmann::json{{"path", local.path().string()}}.dump());

  struct Case {
    const char* command;
    nlohmann::json args;
  };
  const std::vector<Case> cases = {
      {"fetch_remote", nlohmann::json::object()},
      {"push_changes", nlohmann::json::object()},
      {"sync_repo", nlohmann::json::object()},
      {"clone_repository", {{"url", url}, {"dest", (target.path() / "c").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const char* key_name : {"other", "work"}) {
      const nlohmann::json provider = {
          {"id", "p1"},       {"name", "Work"},     {"provider_type", "gitlab"},
          {"url", "https://127.0.0.1/"}, {"token", "t"}, {"ssh_key_name", key_name},
          {"ssh_port", 2222}};
      host.ok("save_provider", nlohmann::json{{"provider", provider}}.dump());
      test::FakeGit git("case \"$1\" in ls-remote) printf '" + head +
                        "\\trefs/heads/main\\n';; esac\nexit 1\n");
      (void)host.call(c.command, c.args.dump());
      const fs::path used = std::string(key_name) == "work" ? key : other_key;
      const size_t keyed = calls_with(git, ssh_command_line(used, 2222));
      EXPECT_GT(keyed, 0u) << key_name << "\n" << (git.ran() ? git.log() : "");
      // Every call of the system git carries it, none the default key.
      const std::string calls = git.ran() ? git.log() : "";
      EXPECT_EQ(size_t(std::count(calls.begin(), calls.end(), '\n')), 4 * keyed) << calls;
    }
  }
}

}  // namespace
}  // namespace vantrel::git
