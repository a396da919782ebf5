// Providers, deployment targets and their secrets in the store.
#include <latch>
#include <thread>

#include "commands/json_text.hpp"
#include "store_fixture.hpp"

namespace vantrel::config {
namespace {

using Entries = std::map<std::pair<SecretKind, std::string>, std::string>;

// Ids come back in list order and a repeated id appears twice, so comparing the result checks
// order and duplicates as well as membership.
std::vector<std::string> provider_ids(const AppConfig& config) {
  std::vector<std::string> ids;
  for (const GitProvider& provider : config.providers) ids.push_back(provider.id);
  return ids;
}

std::vector<std::string> target_ids(const AppConfig& config) {
  std::vector<std::string> ids;
  for (const DeployTarget& target : config.deploy_targets) ids.push_back(target.id);
  return ids;
}

TEST_F(StoreTest, SavedProviderGoesLastAndKeepsItsTokenOutOfTheFile) {
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(save_provider(secrets_, provider(id, std::string("token-") + id)));
  }
  // Saving an existing id takes the old record out and appends the new one: a, b, c becomes a, c,
  // b, which is why the edited record is read at index 2 below.
  GitProvider edited = provider("b", "token-b2");
  edited.name = "Edited";
  auto saved = save_provider(secrets_, edited);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(provider_ids(*saved), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(saved->providers[2].name, "Edited");
  EXPECT_EQ(saved->providers[2].token, "token-b2");

  const std::string text = file_text();
  EXPECT_EQ(text.find("token-"), std::string::npos) << text;
  // The whole map is compared, so a leftover old token or an extra entry would fail here as well
  // as a missing one.
  EXPECT_EQ(secrets_.entries(), (Entries{{{SecretKind::provider, "a"}, "token-a"},
                                         {{SecretKind::provider, "b"}, "token-b2"},
                                         {{SecretKind::provider, "c"}, "token-c"}}));
  // Read back from the credential store on every load.
  const AppConfig loaded = get_config(secrets_);
  EXPECT_EQ(loaded.providers[0].token, "token-a");
  // Comparing the two as JSON text covers the fields not checked one by one: the answer of a save
  // must equal what a fresh load gives.
  EXPECT_EQ(commands::result_text(loaded), commands::result_text(*saved));
}

TEST_F(StoreTest, SavingAnIdGivenTwiceLeavesOneRecordAtTheEnd) {
  // The file is written by hand because saving through the store replaces a record with the same
  // id and so would not produce this duplicate.
  write_config(R"({"providers":[
      {"id":"x","name":"1","provider_type":"github","url":"u"},
      {"id":"y","name":"2","provider_type":"github","url":"u"},
      {"id":"x","name":"3","provider_type":"github","url":"u"}],"recent_repos":[]})");
  auto saved = save_provider(secrets_, provider("x", "t"));
  ASSERT_TRUE(saved) << saved.error();
  // Both old x records go, not just the first match: x, y, x becomes y, x.
  EXPECT_EQ(provider_ids(*saved), (std::vector<std::string>{"y", "x"}));
}

TEST_F(StoreTest, RemovingAProviderDeletesItsTokenAfterTheSave) {
  ASSERT_TRUE(save_provider(secrets_, provider("a", "token-a")));
  ASSERT_TRUE(save_provider(secrets_, provider("b", "token-b")));
  // Entries are keyed by kind and id together. Removing provider a must therefore leave the
  // password of target a in place, which the entries check below confirms.
  ASSERT_TRUE(save_deploy_target(secrets_, target("a", "pw-a")));  // same id, other kind

  auto removed = remove_provider(secrets_, "a");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(provider_ids(*removed), std::vector<std::string>{"b"});
  EXPECT_EQ(removed->providers[0].token, "token-b");
  EXPECT_EQ(secrets_.entries(), (Entries{{{SecretKind::provider, "b"}, "token-b"},
                                         {{SecretKind::deploy_target, "a"}, "pw-a"}}));

  // Removing an id that is not there counts as success and leaves the list as it was.
  auto unknown = remove_provider(secrets_, "nobody");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(provider_ids(*unknown), std::vector<std::string>{"b"});
}

// The token may be deleted only once the file no longer names the provider. In the other order, a
// failed write would leave a provider on disk whose token is gone.
TEST_F(StoreTest, AFailedSaveKeepsTheRemovedProvidersToken) {
  ASSERT_TRUE(save_provider(secrets_, provider("a", "token-a")));
  // Neither the folder nor config.json takes a write any more.
  std::filesystem::permissions(file(), std::filesystem::perms(0444));
  std::filesystem::permissions(folder(), std::filesystem::perms(0555));
  // A process with root's capabilities ignores permission bits, so the write would succeed and the
  // test would prove nothing. The callback returns true when the removal failed with the write
  // error and the token is still stored; outcome 0 stands for that.
  const int outcome = run_without_capabilities([&] {
    auto removed = remove_provider(secrets_, "a");
    if (removed || !removed.error().starts_with("Failed to write config: ")) return false;
    return secrets_.entries().count({SecretKind::provider, "a"}) == 1u;
  });
  // Write permission returns before the expectation, since files in a folder without it cannot be
  // deleted during cleanup.
  std::filesystem::permissions(folder(), std::filesystem::perms(0755));
  EXPECT_EQ(outcome, 0);
}

TEST_F(StoreTest, DeployTargetsAndTheirLinks) {
  ASSERT_TRUE(save_deploy_target(secrets_, target("t1", "pw1")));
  ASSERT_TRUE(save_deploy_target(secrets_, target("t2")));
  ASSERT_TRUE(set_repo_deploy_target(secrets_, "/site", "t1"));
  ASSERT_TRUE(set_repo_deploy_target(secrets_, "/blog", "t1"));
  ASSERT_TRUE(set_repo_deploy_target(secrets_, "/shop", "t2"));

  // Like a provider, a target saved again moves to the end, so t1 is now at index 1 and t2 at
  // index 0.
  auto resaved = save_deploy_target(secrets_, target("t1", "pw1-new"));
  ASSERT_TRUE(resaved) << resaved.error();
  EXPECT_EQ(target_ids(*resaved), (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(resaved->deploy_targets[1].password, "pw1-new");
  // A target without a password reads as no value, whereas a provider without a token reads as an
  // empty string.
  EXPECT_EQ(resaved->deploy_targets[0].password, std::nullopt);
  // The text pw1 is also the start of pw1-new, so one search rules out both the old and the new
  // password.
  EXPECT_EQ(file_text().find("pw1"), std::string::npos);

  auto removed = remove_deploy_target(secrets_, "t1");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(target_ids(*removed), std::vector<std::string>{"t2"});
  // Removing a target also drops each link that points to it: /site and /blog went to t1 and
  // disappear, while /shop still leads to t2.
  EXPECT_EQ(removed->repo_deploy_targets,
            (std::map<std::string, std::string>{{"/shop", "t2"}}));
  EXPECT_TRUE(secrets_.entries().empty());
}

TEST_F(StoreTest, SwitchingATargetToKeyAuthenticationDropsItsPassword) {
  ASSERT_TRUE(save_deploy_target(secrets_, target("t1", "pw1")));
  // Saving the target without a password deletes the stored one. Otherwise the old secret would
  // stay behind and be attached again on the next load.
  ASSERT_TRUE(save_deploy_target(secrets_, target("t1")));
  EXPECT_TRUE(secrets_.entries().empty());
  EXPECT_EQ(get_config(secrets_).deploy_targets[0].password, std::nullopt);
}

TEST_F(StoreTest, SecretsFoundInTheFileMoveToTheCredentialStore) {
  write_config(R"({"providers":[{"id":"p","name":"n","provider_type":"gitlab","url":"u",
                                  "token":"legacy-token"}],
                   "recent_repos":["/a"],
                   "deploy_targets":[{"id":"t","name":"n","host":"h","user":"u",
                                      "remote_path":"/srv","password":"legacy-pw"}]})");
  // Loading is not a pure read here: it returns the secrets found in the file, stores them as
  // entries and rewrites the file without them.
  const AppConfig config = get_config(secrets_);
  EXPECT_EQ(config.providers[0].token, "legacy-token");
  EXPECT_EQ(config.deploy_targets[0].password, "legacy-pw");
  EXPECT_EQ(secrets_.entries(), (Entries{{{SecretKind::provider, "p"}, "legacy-token"},
                                         {{SecretKind::deploy_target, "t"}, "legacy-pw"}}));
  const std::string text = file_text();
  EXPECT_EQ(text.find("legacy"), std::string::npos) << text;
  EXPECT_EQ(get_recent_repos(secrets_), std::vector<std::string>{"/a"});
  // The file no longer holds the token at this point, so this second load has to get it from the
  // credential store.
  EXPECT_EQ(get_config(secrets_).providers[0].token, "legacy-token");
}

TEST_F(StoreTest, WithoutSecretsReadsTheFileAloneAndChangesNothing) {
  const std::string legacy = R"({"providers":[{"id":"p","name":"n","provider_type":"gitlab",
      "url":"u","ssh_key_name":"id_work","ssh_port":2222,"token":"legacy-token"}],
      "recent_repos":[]})";
  write_config(legacy);
  secrets_.set_available(false);  // would fail any use of a credential store
  const AppConfig config = load_config_without_secrets();
  ASSERT_EQ(config.providers.size(), 1u);
  EXPECT_EQ(config.providers[0].ssh_key_name, "id_work");
  EXPECT_EQ(config.providers[0].ssh_port, 2222);
  // The token stays empty even though the file holds one: this loader does not pass on secrets it
  // finds there.
  EXPECT_EQ(config.providers[0].token, "");
  // The text is compared byte for byte, line breaks included, so even a rewrite with the same
  // meaning would be noticed.
  EXPECT_EQ(file_text(), legacy);
}

TEST_F(StoreTest, UnreachableCredentialStore) {
  ASSERT_TRUE(save_provider(secrets_, provider("p", "token-p")));
  ASSERT_TRUE(save_deploy_target(secrets_, target("t", "pw-t")));
  const std::string before = file_text();
  secrets_.set_available(false);

  // Reading still works, with the secrets empty.
  const AppConfig config = get_config(secrets_);
  EXPECT_EQ(config.providers[0].token, "");
  EXPECT_EQ(config.deploy_targets[0].password, std::nullopt);

  // A change that stores no secret succeeds and deletes nothing.
  ASSERT_TRUE(add_recent_repo(secrets_, "/a"));
  // At this moment the token of p reads as empty because it could not be fetched. The save must
  // not take that for a cleared token; the check after the store returns shows that token-p
  // survived.
  ASSERT_TRUE(save_provider(secrets_, provider("other")));

  // A change that must store a secret fails, naming the credential store, and writes nothing.
  const std::string after_changes = file_text();
  // The secret has to be stored before the record is written. A failure there leaves the file
  // untouched, so no provider q appears without its token.
  auto saved = save_provider(secrets_, provider("q", "token-q"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Failed to store the token of provider `q` in the credential store: "
            "credential store unavailable");
  EXPECT_EQ(file_text(), after_changes);
  EXPECT_EQ(file_text().find("token-q"), std::string::npos);

  secrets_.set_available(true);
  const AppConfig back = get_config(secrets_);
  EXPECT_EQ(back.providers[0].token, "token-p");
  EXPECT_EQ(back.deploy_targets[0].password, "pw-t");
  // Guards the test itself: the two changes made while the store was away did reach the file.
  EXPECT_NE(before, after_changes);
}

TEST_F(StoreTest, ASecretInTheFileStaysThereWhileItCannotBeMoved) {
  const std::string legacy = R"({"providers":[{"id":"p","name":"n","provider_type":"gitlab",
      "url":"u","token":"legacy-token"}],"recent_repos":[]})";
  write_config(legacy);
  secrets_.set_available(false);
  // When the move fails, the load still answers with the token from the file, so the provider
  // keeps working.
  EXPECT_EQ(get_config(secrets_).providers[0].token, "legacy-token");
  EXPECT_EQ(file_text(), legacy);
  // The same call succeeds in the previous test, where the file held no secret. Here saving would
  // mean either writing the token to the file again or losing it, so the change is refused.
  auto status = add_recent_repo(secrets_, "/a");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("credential store"), std::string::npos);
  EXPECT_EQ(file_text(), legacy);

  secrets_.set_available(true);
  // Once the store answers, the same change goes through and takes the token out of the file on
  // the way.
  ASSERT_TRUE(add_recent_repo(secrets_, "/a"));
  EXPECT_EQ(file_text().find("legacy-token"), std::string::npos);
  EXPECT_EQ(get_config(secrets_).providers[0].token, "legacy-token");
}

TEST_F(StoreTest, SecretsAreWrittenOnlyWhenTheyChange) {
  ASSERT_TRUE(save_provider(secrets_, provider("p", "token-p")));
  ASSERT_TRUE(save_deploy_target(secrets_, target("t", "pw-t")));
  const int writes = secrets_.write_count();
  ASSERT_TRUE(add_recent_repo(secrets_, "/a"));
  ASSERT_TRUE(save_provider(secrets_, provider("p", "token-p")));
  // Saving back a whole loaded config passes both secrets again, unchanged, and must add no write.
  ASSERT_TRUE(save_config(secrets_, get_config(secrets_)));
  EXPECT_EQ(secrets_.write_count(), writes);
  ASSERT_TRUE(save_provider(secrets_, provider("p", "token-p2")));
  // Exactly one more write: the changed token of p, and not the untouched password of t.
  EXPECT_EQ(secrets_.write_count(), writes + 1);
}

TEST_F(StoreTest, ConcurrentChangesLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kChangesEach = 6;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // No thread starts its changes until all eight have arrived, which makes their load and save
      // steps likely to overlap.
      start.arrive_and_wait();
      for (int i = 0; i < kChangesEach; ++i) {
        // Thread and step make each name unique, for example 3-2, so no change replaces another
        // and the final counts show any loss.
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        // Even threads make changes that involve no secret and odd threads store one, so both
        // kinds of change compete for the same file.
        if (t % 2 == 0) {
          EXPECT_TRUE(pin_repo(secrets_, "/repo/" + name));
        } else {
          EXPECT_TRUE(save_provider(secrets_, provider(name, "token-" + name)));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const AppConfig config = get_config(secrets_);
  // Four of the eight threads pin six repositories each, giving 24, and the other four save 24
  // providers. A change that saved over a stale load would leave fewer.
  EXPECT_EQ(config.pinned_repos.size(), static_cast<std::size_t>(kThreads / 2 * kChangesEach));
  EXPECT_EQ(config.providers.size(), static_cast<std::size_t>(kThreads / 2 * kChangesEach));
  for (const GitProvider& saved : config.providers) EXPECT_EQ(saved.token, "token-" + saved.id);
  EXPECT_EQ(file_text().find("token-"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::config

namespace vantrel::config {
namespace {

// An empty token after a failed read means unknown, not cleared. If the save treated it as
// cleared, it would delete token-p, because the store is reachable again by then.
TEST_F(StoreTest, UpdateLeavesUnreadSecretsAlone) {
  ASSERT_TRUE(save_provider(secrets_, provider("p", "token-p")));
  secrets_.set_available(false);
  // The store comes back between the load and the save of this change.
  auto updated = update_config(secrets_, [&](AppConfig& config) {
    EXPECT_EQ(config.providers.at(0).token, "");
    config.theme = "dark";
    // The callback runs after the load and before the save, so switching the store on here gives a
    // load without secrets followed by a save that could delete them.
    secrets_.set_available(true);
  });
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(get_theme(secrets_), "dark");
  EXPECT_EQ(get_config(secrets_).providers.at(0).token, "token-p");
}

}  // namespace
}  // namespace vantrel::config
