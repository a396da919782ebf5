// The libsecret credential store against a real gnome-keyring on a private D-Bus session bus,
// and the configuration store on top of it.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <thread>
#include <vector>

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

// Passes every call on to the keyring and notes when each call is made. A change takes and
// gives back the configuration lock between two of them: the longest pause between calls is
// at least as long as the lock was held.
class CallClock final : public CredentialStore {
 public:
  explicit CallClock(CredentialStore& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read_secret(SecretKind kind, const std::string& id) override {
    note();
    return inner_.read_secret(kind, id);
  }
  Status write_secret(SecretKind kind, const std::string& id, const std::string& secret) override {
    note();
    return inner_.write_secret(kind, id, secret);
  }
  Status delete_secret(SecretKind kind, const std::string& id) override {
    note();
    return inner_.delete_secret(kind, id);
  }
  std::chrono::milliseconds longest_pause() const {
    std::chrono::steady_clock::duration longest{};
    for (size_t i = 1; i < calls_.size(); ++i) longest = std::max(longest, calls_[i] - calls_[i - 1]);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }

 private:
  void note() { calls_.push_back(std::chrono::steady_clock::now()); }
  CredentialStore& inner_;
  std::vector<std::chrono::steady_clock::time_point> calls_;
};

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

// Many records, and many changes at once in one process: each change holds the lock for a few
// requests to the keyring rather than two for every record, so none waits out the lock's bound.
// Every answer still reads every secret, after the lock.
TEST_F(LibsecretStore, ManyChangesAtOnceWithManyRecordsAllGoThrough) {
  constexpr int kProviders = 136, kTargets = 134, kChanges = 24;
  AppConfig many;
  for (int i = 0; i < kProviders; ++i) {
    many.providers.push_back({.id = "mp" + std::to_string(i), .name = "n", .provider_type = "gitlab",
                              .url = "u", .token = "token-" + std::to_string(i)});
  }
  for (int i = 0; i < kTargets; ++i) {
    many.deploy_targets.push_back({.id = "mt" + std::to_string(i), .name = "n", .host = "h", .user = "u",
                                   .remote_path = "/srv", .auth_type = "password",
                                   .password = "pw-" + std::to_string(i)});
  }
  ASSERT_TRUE(save_config(store_, many));

  // One change alone, as the settings page makes it: it stores its token, takes the lock for
  // the file, and reads the other secrets for its answer once the lock is given back.
  CallClock clock(store_);
  const auto started = std::chrono::steady_clock::now();
  auto one = save_provider(clock, {.id = "mp0", .name = "renamed", .provider_type = "gitlab",
                                   .url = "u", .token = "token-0"});
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->providers.back().name, "renamed");
  EXPECT_EQ(one->deploy_targets.at(5).password, "pw-5");
  std::cout << "one change of " << kProviders + kTargets << " records: the lock held at most "
            << clock.longest_pause().count() << " ms, the answer after " << whole.count() << " ms\n";
  EXPECT_LT(clock.longest_pause(), std::chrono::seconds(1));

  std::latch start(kChanges);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kChanges);
  for (int c = 0; c < kChanges; ++c) {
    threads.emplace_back([&, c] {
      start.arrive_and_wait();
      auto saved = save_provider(store_, {.id = "mp" + std::to_string(c), .name = "changed",
                                          .provider_type = "gitlab", .url = "u",
                                          .token = "new-token-" + std::to_string(c)});
      if (!saved) errors[c] = saved.error();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int c = 0; c < kChanges; ++c) EXPECT_EQ(errors[c], "") << "change " << c;
  const AppConfig loaded = load_config(store_);
  ASSERT_EQ(loaded.providers.size(), static_cast<size_t>(kProviders));
  for (const GitProvider& provider : loaded.providers) {
    const int n = std::stoi(provider.id.substr(2));
    EXPECT_EQ(provider.token, (n < kChanges ? "new-token-" : "token-") + std::to_string(n));
  }
  EXPECT_EQ(lookup("provider", "mp3"), "new-token-3");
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
