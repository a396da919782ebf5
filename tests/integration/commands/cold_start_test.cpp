// A process that starts, opens a repository and reads its status maps neither the HTTP
// library nor the credential store's, nor GLib behind the latter, nor the SSH library (libgit2's
// own libssh2 is another), nor the Kerberos library libgit2 asks for only on an HTTP Negotiate
// challenge: they are loaded on first use,
// so that a cold start pays only for the libraries it needs. That holds with providers
// configured too: putting the repository first in the recent list reads no token.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver_session.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::commands::test {
namespace {

std::string mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ostringstream text;
  text << maps.rdbuf();
  return text.str();
}

TEST(ColdStart, OpenAndStatusLeaveTheHttpAndSecretLibrariesUnloaded) {
  vantrel::test::isolate_environment();
  const std::filesystem::path config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Vantrel";
  std::filesystem::create_directories(config);
  std::ofstream(config / "config.json")
      << R"({"providers":[{"id":"p","name":"n","provider_type":"gitlab","url":"https://gitlab.example"}],)"
      << R"("recent_repos":["/elsewhere"]})";
  vantrel::test::TestRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  repo.write("a.txt", "two\n");

  DriverSession driver;
  const auto opened = driver.call("open_repository", {{"path", repo.path_string()}});
  ASSERT_TRUE(opened["ok"]) << opened.dump();
  ASSERT_TRUE(driver.call("get_repo_status")["ok"]);

  const std::string maps = mapped_files(driver.pid());
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << "no map of the process to read";
  for (const char* library : {"libcurl", "libsecret", "libglib", "libgio", "libssh.so"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
  }
#if VANTREL_STATIC_LIBGIT2
  // libgit2 linked in: its Kerberos library, and those behind it, wait for a Negotiate
  // challenge, and nothing of libgit2 is mapped from a file of its own.
  for (const char* library : {"libgit2", "libgssapi_krb5", "libkrb5.so", "libk5crypto"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
  }
  // The driver binds no shared library but the C library at its start.
  for (const char* library : {"libcrypto", "libstdc++", "libspdlog", "libfmt", "libgcc_s"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
  }
#endif
  EXPECT_EQ(driver.finish(), 0);
  std::ifstream saved(config / "config.json");
  std::ostringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find(repo.path_string()), std::string::npos) << text.str();
  std::filesystem::remove(config / "config.json");  // the other tests of this process start bare
}

}  // namespace
}  // namespace vantrel::commands::test
