// The system's CA bundle is read when the first connection is made, not when the program
// starts: the bundle as it stands by then is the one that counts. The program runs in a mount
// namespace of its own, where a test certificate is put in the bundle's place once the
// program has started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver_session.hpp"
#include "support/tls_server.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands::test {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// The built-in clone's part of a clone's error (before the fallback's).
std::string builtin_part(const nlohmann::json& answer) {
  const std::string error = answer.value("error", std::string());
  return error.substr(0, error.find("\nThe system git fallback"));
}

TEST(TlsBundle, TheBundleIsReadAtTheFirstConnection) {
  if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs a mount namespace of its own";
  }
  vantrel::test::TempDir dir;
  vantrel::test::TlsServer server;
  const std::string cert = server.certificate_path();
  const uint16_t port = server.port();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/r.git";

  // Started (libgit2 initialised) while the system's bundle is in place, then the test's
  // certificate takes its place, before the first connection.
  DriverSession session({"unshare", "-m", "--propagation", "private"});
  ASSERT_TRUE(session.call("get_config").value("ok", false));
  const std::string mount = "nsenter -t " + std::to_string(session.pid()) +
                            " -m mount --bind " + cert + " " + kSystemBundle;
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no bind mount here";
  const auto trusted = session.call(
      "clone_repository", {{"url", url}, {"dest", (dir.path() / "clone").string()}});
  const std::string cause = builtin_part(trusted);
  EXPECT_TRUE(cause.starts_with("Clone failed: ")) << trusted.dump();
  EXPECT_EQ(cause.find("certificate"), std::string::npos) << cause;

  // The same server for a program that reads the system's bundle: refused.
  DriverSession plain;
  const auto untrusted = plain.call(
      "clone_repository", {{"url", url}, {"dest", (dir.path() / "other").string()}});
  EXPECT_NE(builtin_part(untrusted).find("certificate"), std::string::npos) << untrusted.dump();
}

}  // namespace
}  // namespace vantrel::commands::test
