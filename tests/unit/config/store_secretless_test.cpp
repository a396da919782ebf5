// The repository lists, the theme and the repository links leave the credential store alone:
// a keyring read costs a D-Bus round trip (and loads its library) on every open of a repository.
#include <functional>
#include <string>
#include <vector>

#include "store_fixture.hpp"

namespace vantrel::config {
namespace {

// Passes every call on to another store and counts them.
class CountingStore final : public CredentialStore {
 public:
  explicit CountingStore(CredentialStore& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read_secret(SecretKind kind, const std::string& id) override {
    ++calls;
    return inner_.read_secret(kind, id);
  }
  Status write_secret(SecretKind kind, const std::string& id, const std::string& secret) override {
    ++calls;
    return inner_.write_secret(kind, id, secret);
  }
  Status delete_secret(SecretKind kind, const std::string& id) override {
    ++calls;
    return inner_.delete_secret(kind, id);
  }
  int calls = 0;

 private:
  CredentialStore& inner_;
};

// A provider and a password target, their secrets in the store only, and some lists.
constexpr const char* kStart = R"({"providers":[{"id":"p","name":"n","provider_type":"gitlab",
    "url":"u"}],"deploy_targets":[{"id":"t","name":"n","host":"h","user":"u",
    "remote_path":"/srv","auth_type":"password"}],"recent_repos":["/r/a","/r/b"],
    "pinned_repos":["/r/p"],"repo_deploy_targets":{"/r/a":"t"},"theme":"light"})";

struct Change {
  const char* name;
  std::function<Status(CredentialStore&)> run;
  std::function<void(AppConfig&)> same_edit;  // the change as the whole load and save makes it
};

TEST_F(StoreTest, SecretlessChangesTouchNoSecretAndSaveWhatTheWholeChangeSaves) {
  const std::vector<Change> changes = {
      {"add_recent_repo", [](auto& s) { return add_recent_repo(s, "/r/b"); },
       [](AppConfig& c) { c.recent_repos = {"/r/b", "/r/a"}; }},
      {"remove_recent_repo", [](auto& s) { return remove_recent_repo(s, "/r/a"); },
       [](AppConfig& c) { c.recent_repos = {"/r/b"}; }},
      {"pin_repo", [](auto& s) { return pin_repo(s, "/r/a"); },
       [](AppConfig& c) {
         c.recent_repos = {"/r/b"};
         c.pinned_repos = {"/r/p", "/r/a"};
       }},
      {"unpin_repo", [](auto& s) { return unpin_repo(s, "/r/p"); },
       [](AppConfig& c) {
         c.recent_repos = {"/r/p", "/r/a", "/r/b"};
         c.pinned_repos = {};
       }},
      {"set_theme", [](auto& s) { return set_theme(s, "dark"); },
       [](AppConfig& c) { c.theme = "dark"; }},
      {"set_repo_deploy_target", [](auto& s) { return set_repo_deploy_target(s, "/r/b", "t"); },
       [](AppConfig& c) { c.repo_deploy_targets["/r/b"] = "t"; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(secrets_.write_secret(SecretKind::provider, "p", "token-p"));
    ASSERT_TRUE(secrets_.write_secret(SecretKind::deploy_target, "t", "pw-t"));
    write_config(kStart);
    CountingStore counting(secrets_);
    ASSERT_TRUE(change.run(counting));
    EXPECT_EQ(counting.calls, 0);
    const std::string saved = file_text();

    write_config(kStart);
    ASSERT_TRUE(update_config(secrets_, change.same_edit));
    EXPECT_EQ(saved, file_text());
    EXPECT_EQ(secrets_.entries().size(), 2u);
  }
}

TEST_F(StoreTest, SecretlessReadersTouchNoSecretAndAnswerAsTheWholeLoad) {
  ASSERT_TRUE(secrets_.write_secret(SecretKind::provider, "p", "token-p"));
  write_config(kStart);
  CountingStore counting(secrets_);
  const AppConfig whole = get_config(secrets_);
  EXPECT_EQ(get_recent_repos(counting), whole.recent_repos);
  EXPECT_EQ(get_pinned_repos(counting), whole.pinned_repos);
  EXPECT_EQ(get_theme(counting), whole.theme);
  EXPECT_EQ(get_repo_deploy_target(counting, "/r/a"), std::optional<std::string>("t"));
  EXPECT_EQ(counting.calls, 0);
}

// A token still in the file is moved out by a secretless change as by any load, and the
// change is still made.
TEST_F(StoreTest, ASecretlessChangeStillMovesASecretLeftInTheFile) {
  write_config(R"({"providers":[{"id":"p","name":"n","provider_type":"gitlab","url":"u",
                                  "token":"legacy-token"}],"recent_repos":["/r/a"]})");
  ASSERT_TRUE(add_recent_repo(secrets_, "/r/b"));
  EXPECT_EQ(secrets_.entries().at({SecretKind::provider, "p"}), "legacy-token");
  const std::string text = file_text();
  EXPECT_EQ(text.find("legacy"), std::string::npos) << text;
  EXPECT_EQ(get_recent_repos(secrets_), (std::vector<std::string>{"/r/b", "/r/a"}));
}

}  // namespace
}  // namespace vantrel::config
