// The file form and the result form of the configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/json_text.hpp"
#include "config/json_forms.hpp"
#include "config/record_reader.hpp"

namespace vantrel::config {
namespace {

// Fills the record with values that are awkward to write out: quotes, a backslash, a non-ASCII
// letter and secrets in both a provider and a deploy target. The clone folder and the target's
// port are left alone, so the expected texts also show their defaults, null and 22.
AppConfig sample_config() {
  AppConfig config;
  GitProvider provider;
  provider.id = "p1";
  provider.name = "Work \"Lab\"";
  provider.provider_type = "gitlab";
  provider.url = "https://git.example/";
  provider.token = "glpat-secret";
  provider.ssh_port = 2222;
  // Neither written form has a key for this field, so tests that care about it must look at the
  // record itself.
  provider.ssh_key_type = "ed25519";
  config.providers.push_back(provider);
  config.recent_repos = {"/home/ana/projekt-\xc3\xa4", "C:\\repo"};
  config.theme = "dark";
  DeployTarget target;
  target.id = "t1";
  target.name = "Web";
  target.host = "h.example";
  target.user = "deploy";
  target.remote_path = "/srv/www";
  target.ssh_key_name = "id_ed25519";
  target.auth_type = "password";
  target.password = "hunter2";
  config.deploy_targets.push_back(target);
  config.repo_deploy_targets["/home/ana/site"] = "t1";
  config.pinned_repos = {"/home/ana/site"};
  return config;
}

TEST(ConfigForms, FileFormOfTheDefaultConfiguration) {
  auto text = config_file_text(AppConfig{});
  ASSERT_TRUE(text) << text.error();
  // The whole text is compared, which fixes the key order, the two-space indent, null for the
  // unset folder and the lack of a final newline.
  EXPECT_EQ(*text,
            "{\n"
            "  \"providers\": [],\n"
            "  \"default_clone_dir\": null,\n"
            "  \"recent_repos\": [],\n"
            "  \"theme\": \"\",\n"
            "  \"deploy_targets\": [],\n"
            "  \"repo_deploy_targets\": {},\n"
            "  \"pinned_repos\": []\n"
            "}");
}

TEST(ConfigForms, FileFormLeavesSecretsOut) {
  auto text = config_file_text(sample_config());
  ASSERT_TRUE(text) << text.error();
  // The token and password keys are missing altogether, not written as empty or null.
  EXPECT_EQ(*text,
            "{\n"
            "  \"providers\": [\n"
            "    {\n"
            "      \"id\": \"p1\",\n"
            "      \"name\": \"Work \\\"Lab\\\"\",\n"
            "      \"provider_type\": \"gitlab\",\n"
            "      \"url\": \"https://git.example/\",\n"
            "      \"ssh_key_name\": \"\",\n"
            "      \"ssh_port\": 2222\n"
            "    }\n"
            "  ],\n"
            "  \"default_clone_dir\": null,\n"
            "  \"recent_repos\": [\n"
            "    \"/home/ana/projekt-\xc3\xa4\",\n"
            "    \"C:\\\\repo\"\n"
            "  ],\n"
            "  \"theme\": \"dark\",\n"
            "  \"deploy_targets\": [\n"
            "    {\n"
            "      \"id\": \"t1\",\n"
            "      \"name\": \"Web\",\n"
            "      \"host\": \"h.example\",\n"
            "      \"user\": \"deploy\",\n"
            "      \"remote_path\": \"/srv/www\",\n"
            "      \"ssh_key_name\": \"id_ed25519\",\n"
            "      \"port\": 22,\n"
            "      \"auth_type\": \"password\"\n"
            "    }\n"
            "  ],\n"
            "  \"repo_deploy_targets\": {\n"
            "    \"/home/ana/site\": \"t1\"\n"
            "  },\n"
            "  \"pinned_repos\": [\n"
            "    \"/home/ana/site\"\n"
            "  ]\n"
            "}");
  // EXPECT_EQ lets the test go on after a mismatch, so a leaked secret is still reported by itself
  // when the layout differs too.
  EXPECT_EQ(text->find("glpat-secret"), std::string::npos);
  EXPECT_EQ(text->find("hunter2"), std::string::npos);
}

TEST(ConfigForms, ResultFormIsCompactWithSecrets) {
  // Unlike the file form, this one is a single line and carries the token and the password. The
  // non-ASCII letter stays as raw UTF-8 bytes in both.
  EXPECT_EQ(commands::result_text(sample_config()),
            R"({"providers":[{"id":"p1","name":"Work \"Lab\"","provider_type":"gitlab",)"
            R"("url":"https://git.example/","token":"glpat-secret","ssh_key_name":"",)"
            R"("ssh_port":2222}],"default_clone_dir":null,)"
            "\"recent_repos\":[\"/home/ana/projekt-\xc3\xa4\",\"C:\\\\repo\"],"
            R"("theme":"dark","deploy_targets":[{"id":"t1","name":"Web","host":"h.example",)"
            R"("user":"deploy","remote_path":"/srv/www","ssh_key_name":"id_ed25519","port":22,)"
            R"("auth_type":"password","password":"hunter2"}],)"
            R"("repo_deploy_targets":{"/home/ana/site":"t1"},"pinned_repos":["/home/ana/site"]})");
}

TEST(ConfigForms, EmptyOptionalsAreNullInTheResultForm) {
  GitProvider provider;
  provider.id = "p";
  DeployTarget target;
  target.id = "t";
  // ordered_json keeps the keys in the order they were added; the plain json type would sort them
  // and the texts below would not match.
  nlohmann::ordered_json provider_json = provider;
  nlohmann::ordered_json target_json = target;
  // The unset port becomes null, while the unset token, a plain string, stays an empty string.
  EXPECT_EQ(provider_json.dump(),
            R"({"id":"p","name":"","provider_type":"","url":"","token":"","ssh_key_name":"",)"
            R"("ssh_port":null})");
  EXPECT_EQ(target_json.dump(),
            R"({"id":"t","name":"","host":"","user":"","remote_path":"","ssh_key_name":"",)"
            R"("port":22,"auth_type":"key","password":null})");
}

TEST(ConfigForms, ControlCharactersAndInvalidUtf8) {
  AppConfig config;
  // The explicit length of 7 covers a, 0x01, tab, b, slash, c and 0x7f. The second string ends in
  // a byte that is never valid in UTF-8.
  config.recent_repos = {std::string("a\x01\tb/c\x7f", 7), "bad\xff"};
  const std::string result = commands::result_text(config);
  EXPECT_NE(result.find(R"(["a\u0001\tb/c)" "\x7f" R"(","bad)" "\xef\xbf\xbd" R"("])"),
            std::string::npos)
      << result;
  // Bad UTF-8 must not make the file form fail either; it gets the same replacement character.
  auto file = config_file_text(config);
  ASSERT_TRUE(file) << file.error();
  EXPECT_NE(file->find("bad\xef\xbf\xbd"), std::string::npos);
}

TEST(ConfigForms, FileFormReadsBackToTheSameRecord) {
  AppConfig config = sample_config();
  auto text = config_file_text(config);
  ASSERT_TRUE(text);
  auto read = read_app_config(*text);
  ASSERT_TRUE(read) << read.error();
  // Everything but the secrets and the never-written key type comes back.
  config.providers[0].token.clear();
  config.providers[0].ssh_key_type.reset();
  // The password is optional and so is reset to no value, whereas the token is a plain string and
  // comes back empty.
  config.deploy_targets[0].password.reset();
  // Comparing the result form covers the secrets as well, so a token or password that had survived
  // in the file would show here.
  EXPECT_EQ(commands::result_text(*read), commands::result_text(config));
}

TEST(ConfigForms, ClonesCopyEveryField) {
  AppConfig config = sample_config();
  GitProvider provider = clone_git_provider(config.providers[0]);
  // Checked directly because the JSON comparison at the end has no key for it and would not notice
  // its loss.
  EXPECT_EQ(provider.ssh_key_type, "ed25519");
  EXPECT_EQ(provider.token, "glpat-secret");
  DeployTarget target = clone_deploy_target(config.deploy_targets[0]);
  EXPECT_EQ(target.password, "hunter2");
  nlohmann::ordered_json a = provider, b = config.providers[0];
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace vantrel::config
