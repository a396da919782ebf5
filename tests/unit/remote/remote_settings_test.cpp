#include "git/remote/remote_settings.hpp"

#include <gtest/gtest.h>

#include "git/remote/remote_callbacks.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

class ProviderKeys : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path ssh = home.path() / ".ssh";
  void SetUp() override {
    for (const char* name : {"id_work", "id_other", "personal"}) test::write_file(ssh / name, "k");
  }
};

TEST_F(ProviderKeys, FirstMatchingProviderWhoseKeyResolvesWins) {
  using Providers = std::vector<ProviderKeyChoice>;
  struct Case {
    std::string label;
    Providers providers;
    std::string url;
    std::optional<ssh::RemoteSshSettings> expected;
  };
  const std::vector<Case> cases = {
      {"no providers", {}, "git@github.com:me/r.git", std::nullopt},
      {"scp-like form",
       {{"https://github.com/", "work", 2222}},
       "git@github.com:me/r.git",
       ssh::RemoteSshSettings{ssh / "id_work", 2222}},
      {"ssh form",
       {{"https://github.com/", "work", std::nullopt}},
       "ssh://git@github.com/me/r.git",
       ssh::RemoteSshSettings{ssh / "id_work", std::nullopt}},
      {"http prefix and several slashes",
       {{"http://gitlab.example///", "personal", 22}},
       "git@gitlab.example:g/r.git",
       ssh::RemoteSshSettings{ssh / "personal", 22}},
      {"two matches: the first in stored order",
       {{"https://github.com", "other", 1}, {"https://github.com", "work", 2}},
       "git@github.com:me/r.git",
       ssh::RemoteSshSettings{ssh / "id_other", 1}},
      {"a key that does not resolve is passed over",
       {{"https://github.com", "missing", 1}, {"https://github.com", "work", 2}},
       "git@github.com:me/r.git",
       ssh::RemoteSshSettings{ssh / "id_work", 2}},
      {"an empty key name never matches",
       {{"https://github.com", "", 1}},
       "git@github.com:me/r.git",
       std::nullopt},
      {"another host",
       {{"https://gitlab.com", "work", 1}},
       "git@github.com:me/r.git",
       std::nullopt},
      {"host match is case-sensitive",
       {{"https://GitHub.com", "work", 1}},
       "git@github.com:me/r.git",
       std::nullopt},
      {"an empty url matches every remote",
       {{"", "work", 3}},
       "/srv/any.git",
       ssh::RemoteSshSettings{ssh / "id_work", 3}},
      {"a url of only https:// matches every remote",
       {{"https://", "work", std::nullopt}},
       "https://example.org/x.git",
       ssh::RemoteSshSettings{ssh / "id_work", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_ssh_settings(c.providers, c.url), c.expected) << c.label;
}

TEST(SshPortOfUrl, TakesThePortOfSshUrlsOnly) {
  struct Case {
    std::string url;
    uint16_t port;
  };
  for (const Case& c : std::vector<Case>{{"ssh://git@h:2222/r.git", 2222},
                                         {"ssh://h:2200", 2200},
                                         {"ssh://git@h/r.git", 22},
                                         {"git@h:2222/r.git", 22},
                                         {"ssh://git@h:x/r", 22},
                                         {"ssh://us:er@h:99/r", 99},
                                         {"ssh://git@h:99999/r", 22}}) {
    EXPECT_EQ(ssh_port_of_url(c.url), c.port) << c.url;
  }
}

}  // namespace
}  // namespace vantrel::git
