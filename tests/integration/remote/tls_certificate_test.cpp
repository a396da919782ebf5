// TLS certificates are left to libgit2's own checks: a server with a certificate that nothing
// vouches for is refused, and the refusal is final (the system git is not asked to try).
#include <gtest/gtest.h>

#include "git/remote/clone_fetch.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"
#include "support/tls_server.hpp"

namespace vantrel::git {
namespace {

TEST(TlsCertificates, AnUntrustedCertificateFailsTheFetch) {
  test::isolate_environment();
  test::TlsServer server;
  const uint16_t port = server.port();

  test::TestRepo local;
  local.write("a", "a");
  local.commit_all("a");
  local.git({"remote", "add", "origin", "https://127.0.0.1:" + std::to_string(port) + "/r.git"});
  auto repo = test::open_repository(local.path());
  test::LogCapture logs;
  test::FakeGit git("exit 0\n");
  const std::string error = test::error_of(fetch_origin(repo.get(), git::RemoteSettings{}));
  EXPECT_FALSE(git.ran());

  EXPECT_TRUE(error.starts_with("Failed to fetch: ")) << error;
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  const auto warnings = logs.messages("app_lib::git::repo", "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("code=Certificate (-17)"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace vantrel::git
