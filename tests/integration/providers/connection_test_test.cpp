#include <gtest/gtest.h>

#include "commands/json_text.hpp"
#include "util/folders.hpp"
#include "providers/connection_test.hpp"
#include "support/http_server.hpp"
#include "support/isolated_env.hpp"
#include "support/scoped_env.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::providers {
namespace {

TEST(ProviderConnectionTest, SshHostFromTheUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://gitlab.example.com/", "gitlab.example.com"},
      {"https://https://h//", "h"},
      {"http://h", "h"},
      {"h", "h"},
      {"https://h:8443/prefix/", "h:8443/prefix"},
      {"https://http://h", "h"},
      {"http://https://h", "https://h"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(provider_ssh_host(url), host) << url;
}

TEST(ProviderConnectionTest, ReportsBothHalvesInOneRecord) {
  const auto& home = test::isolate_environment();
  test::SshServer sshd;
  std::filesystem::create_directories(ssh_dir());
  std::filesystem::copy_file(sshd.client_key(), ssh_dir() / "id_vantreltest",
                             std::filesystem::copy_options::overwrite_existing);
  test::HttpServer api([](const test::HttpRequest& r) {
    if (r.header("Authorization") == "Bearer good") {
      return test::HttpResponse{.body = R"({"login":"octo"})"};
    }
    return test::HttpResponse{.status = 401, .reason = "Unauthorized", .body = "no"};
  });
  test::ScopedEnv github("VANTREL_GITHUB_API_URL", api.url());
  (void)home;

  config::GitProvider provider;
  provider.id = "p";
  provider.provider_type = "github";
  provider.url = "https://127.0.0.1/";
  provider.token = "good";

  // No key configured: the SSH half is not attempted.
  auto result = test_connection(provider);
  EXPECT_EQ(commands::result_text(result),
            R"({"api_ok":true,"api_message":"Authenticated as @octo","ssh_ok":false,)"
            R"("ssh_message":"No SSH key configured for this provider","ssh_tested":false})");

  // A key name that resolves to nothing.
  provider.ssh_key_name = "absent";
  result = test_connection(provider);
  EXPECT_TRUE(result.ssh_tested);
  EXPECT_EQ(result.ssh_message, "SSH key 'absent' not found in ~/.ssh");

  // The key is found under "id_" + name and offered to the real server as user "git", which
  // this server has no account for; the failing API half does not stop the SSH half.
  provider.ssh_key_name = "vantreltest";
  provider.ssh_port = sshd.port();
  provider.token = "bad";
  result = test_connection(provider);
  EXPECT_FALSE(result.api_ok);
  EXPECT_EQ(result.api_message, "API error 401: no");
  EXPECT_TRUE(result.ssh_tested);
  EXPECT_FALSE(result.ssh_ok);
  EXPECT_EQ(result.ssh_message.rfind("SSH authentication", 0), 0u) << result.ssh_message;

  // An unknown type still gets its SSH half; a port in the url stays in the host text.
  provider.provider_type = "bitbucket";
  provider.url = "https://127.0.0.1:1/";
  result = test_connection(provider);
  EXPECT_EQ(result.api_message, "Unknown provider type: bitbucket");
  EXPECT_TRUE(result.ssh_tested);
  EXPECT_FALSE(result.ssh_ok);
  EXPECT_NE(result.ssh_message.find("127.0.0.1:1"), std::string::npos) << result.ssh_message;
}

}  // namespace
}  // namespace vantrel::providers
