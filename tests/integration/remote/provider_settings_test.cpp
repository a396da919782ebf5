// The SSH key and port that a configured provider gives a remote reach every network
// operation: the fallback git's GIT_SSH_COMMAND, and nothing of it outlives the call.
#include <gtest/gtest.h>

#include "util/folders.hpp"
#include "config/memory_credential_store.hpp"
#include "config/store.hpp"
#include "git/clone_fetch.hpp"
#include "git/push.hpp"
#include "git/remote_settings.hpp"
#include "git/system_git.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

class ProviderSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    key = ssh_dir() / "id_work";
    test::write_file(key, "private");
    config::AppConfig settings;
    settings.providers.push_back({.id = "p1",
                                  .name = "Work",
                                  .provider_type = "gitlab",
                                  .url = "https://127.0.0.1/",
                                  .ssh_key_name = "work",
                                  .ssh_port = 2222});
    config::MemoryCredentialStore secrets;
    ASSERT_TRUE(config::save_config(secrets, settings).has_value());
  }
  void TearDown() override {
    fs::remove(config_dir() / "config.json");
    fs::remove(key);
  }
  fs::path key;
  const std::string url = "ssh://git@127.0.0.1:1/group/repo.git";
};

TEST_F(ProviderSettings, AreReadFromTheConfiguration) {
  EXPECT_EQ(remote_ssh_settings(url), (ssh::RemoteSshSettings{key, 2222}));
  EXPECT_EQ(remote_ssh_settings("git@elsewhere.test:r.git"), std::nullopt);
  test::TestRepo local;
  auto repo = test::open_repository(local.path());
  EXPECT_EQ(origin_ssh_settings(repo.get()), std::nullopt);
  local.git({"remote", "add", "origin", url});
  EXPECT_EQ(origin_ssh_settings(repo.get()), (ssh::RemoteSshSettings{key, 2222}));
}

TEST_F(ProviderSettings, ReachTheFallbackGitOfCloneFetchPushAndTheCheck) {
  // Nothing listens on port 1, so libgit2 fails and the system git runs.
  test::TestRepo local;
  local.write("a", "a");
  const std::string head = local.commit_all("a");
  local.git({"remote", "add", "origin", url});
  auto repo = test::open_repository(local.path());
  test::TempDir target;
  const std::string keyed = "ssh:" + ssh_command_line(key, 2222) + "\n";

  test::FakeGit git("case \"$1\" in ls-remote) printf '" + head +
                    "\\trefs/heads/main\\n';; clone) mkdir -p \"$4\";; esac\nexit 0\n");
  EXPECT_TRUE(clone_repo(url, target.path() / "c").has_value());
  EXPECT_TRUE(fetch_origin(repo.get()).has_value());
  EXPECT_TRUE(push_branch(repo.get()).has_value());
  const std::string calls = git.log();
  size_t keyed_calls = 0;
  for (size_t at = calls.find(keyed); at != std::string::npos; at = calls.find(keyed, at + 1)) {
    ++keyed_calls;
  }
  // clone, fetch, push and ls-remote all carry the provider's key and port.
  EXPECT_EQ(keyed_calls, 4u) << calls;
  EXPECT_NE(calls.find("args:[ls-remote][origin][refs/heads/main]"), std::string::npos);
  EXPECT_EQ(ssh::take_thread_settings(), std::nullopt);
}

TEST_F(ProviderSettings, NeverOutliveTheLibgit2CallTheyWereMeantFor) {
  // A path URL that the provider matches: libgit2's local transport never takes the slot.
  config::AppConfig settings;
  settings.providers.push_back({.id = "p", .name = "all", .provider_type = "github",
                                .url = "", .ssh_key_name = "work", .ssh_port = 7});
  config::MemoryCredentialStore secrets;
  ASSERT_TRUE(config::save_config(secrets, settings).has_value());
  test::ServerAndClone origin;
  auto repo = test::open_repository(origin.local.path());
  ASSERT_TRUE(fetch_origin(repo.get()).has_value());
  EXPECT_EQ(ssh::take_thread_settings(), std::nullopt);
  origin.local.write("a.txt", "changed\n");
  origin.local.commit_all("change");
  ASSERT_TRUE(push_branch(repo.get()).has_value());
  EXPECT_EQ(ssh::take_thread_settings(), std::nullopt);
  test::TempDir target;
  ASSERT_TRUE(clone_repo(origin.server.url(), target.path() / "c").has_value());
  EXPECT_EQ(ssh::take_thread_settings(), std::nullopt);
}

}  // namespace
}  // namespace vantrel::git
