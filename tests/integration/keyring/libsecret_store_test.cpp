// The libsecret credential store against a real gnome-keyring on a private D-Bus session bus,
// and the configuration store on top of it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config_file.hpp"
#include "config/libsecret_credential_store.hpp"
#include "config/store.hpp"
#include "support/isolated_env.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace vantrel::config {
namespace {

// Runs first in the process, before any bus has been reached: libsecret keeps its first
// connection for the life of the process.
TEST(LibsecretUnreachable, FailsWithTheServicesErrorAndTheStoreSaysSo) {
  test::isolate_environment();
  test::TempDir folder;
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-bus").string()).c_str(), 1);
  LibsecretCredentialStore store;

  auto read = store.read_secret(SecretKind::provider, "p");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());

  // Reading the configuration still works, and so does a change that stores no secret.
  EXPECT_TRUE(get_config(store).providers.empty());
  EXPECT_TRUE(add_recent_repo(store, "/repo"));
  GitProvider provider{.id = "p", .name = "n", .provider_type = "github", .url = "u",
                       .token = "secret-token"};
  auto saved = save_provider(store, provider);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with(
      "Failed to store the token of provider `p` in the credential store: "))
      << saved.error();
  EXPECT_EQ(test::read_file(config_file_path()).find("secret-token"), std::string::npos);
}

class LibsecretStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::isolate_environment();
    keyring_ = new test::KeyringSession();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  void SetUp() override {
    if (!keyring_->started()) GTEST_SKIP() << "no keyring: " << keyring_->failure();
    ::setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
  }

  // What an independent Secret Service client finds under the entry's attributes.
  static std::optional<std::string> lookup(const std::string& kind, const std::string& id) {
    auto looked = run_process({.program = "secret-tool",
                               .args = {"lookup", "kind", kind, "id", id}});
    if (!looked || !looked->success()) return std::nullopt;
    return looked->out;
  }

  // The entry as this store reads it: its text, "<none>" or "<error: ...>".
  std::string read(SecretKind kind, const std::string& id) {
    auto secret = store_.read_secret(kind, id);
    if (!secret) return "<error: " + secret.error() + ">";
    return secret->value_or("<none>");
  }

  static test::KeyringSession* keyring_;
  LibsecretCredentialStore store_;
  test::TempDir folder_;
};

test::KeyringSession* LibsecretStore::keyring_ = nullptr;

TEST_F(LibsecretStore, WritesReadsReplacesAndDeletesEntries) {
  EXPECT_EQ(read(SecretKind::provider, "rt"), "<none>");
  ASSERT_TRUE(store_.write_secret(SecretKind::provider, "rt", "first"));
  ASSERT_TRUE(store_.write_secret(SecretKind::deploy_target, "rt", "other kind"));
  ASSERT_TRUE(store_.write_secret(SecretKind::provider, "rt", "second \xc3\xa4"));
  EXPECT_EQ(read(SecretKind::provider, "rt"), "second \xc3\xa4");
  EXPECT_EQ(read(SecretKind::deploy_target, "rt"), "other kind");
  EXPECT_EQ(lookup("provider", "rt"), "second \xc3\xa4");
  EXPECT_EQ(lookup("deploy_target", "rt"), "other kind");

  ASSERT_TRUE(store_.delete_secret(SecretKind::provider, "rt"));
  EXPECT_EQ(read(SecretKind::provider, "rt"), "<none>");
  EXPECT_EQ(read(SecretKind::deploy_target, "rt"), "other kind");
  EXPECT_TRUE(store_.delete_secret(SecretKind::provider, "rt"));  // nothing left: still fine
  EXPECT_TRUE(store_.delete_secret(SecretKind::deploy_target, "rt"));
}

TEST_F(LibsecretStore, RefusesNulRatherThanCuttingTheText) {
  const std::string with_nul("a\0b", 3);
  EXPECT_FALSE(store_.write_secret(SecretKind::provider, "nul", with_nul));
  EXPECT_FALSE(store_.write_secret(SecretKind::provider, with_nul, "secret"));
  EXPECT_EQ(read(SecretKind::provider, "nul"), "<none>");
  EXPECT_EQ(read(SecretKind::provider, "a"), "<none>");
}

TEST_F(LibsecretStore, ConfigurationStoreKeepsSecretsInTheKeyring) {
  GitProvider provider{.id = "gl", .name = "Lab", .provider_type = "gitlab",
                       .url = "https://lab.example", .token = "glpat-123"};
  DeployTarget target{.id = "web", .name = "Web", .host = "h", .user = "u",
                      .remote_path = "/srv", .auth_type = "password", .password = "pw-456"};
  ASSERT_TRUE(save_provider(store_, provider));
  ASSERT_TRUE(save_deploy_target(store_, target));
  EXPECT_EQ(lookup("provider", "gl"), "glpat-123");
  EXPECT_EQ(lookup("deploy_target", "web"), "pw-456");
  const std::string text = test::read_file(config_file_path());
  EXPECT_EQ(text.find("glpat-123"), std::string::npos);
  EXPECT_EQ(text.find("pw-456"), std::string::npos);

  const AppConfig loaded = get_config(libsecret_credential_store());
  EXPECT_EQ(loaded.providers.at(0).token, "glpat-123");
  EXPECT_EQ(loaded.deploy_targets.at(0).password, "pw-456");

  ASSERT_TRUE(remove_provider(store_, "gl"));
  ASSERT_TRUE(remove_deploy_target(store_, "web"));
  EXPECT_EQ(lookup("provider", "gl"), std::nullopt);
  EXPECT_EQ(lookup("deploy_target", "web"), std::nullopt);
}

TEST_F(LibsecretStore, TokenLeftInAnOldFileMovesIntoTheKeyring) {
  test::write_file(config_file_path(), R"({"providers":[{"id":"old","name":"n",
      "provider_type":"github","url":"u","token":"ghp_legacy"}],"recent_repos":[]})");
  EXPECT_EQ(load_config(store_).providers.at(0).token, "ghp_legacy");
  EXPECT_EQ(lookup("provider", "old"), "ghp_legacy");
  EXPECT_EQ(test::read_file(config_file_path()).find("ghp_legacy"), std::string::npos);
  ASSERT_TRUE(remove_provider(store_, "old"));
}

}  // namespace
}  // namespace vantrel::config
