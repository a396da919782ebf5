// The host-key rule against a real sshd, on every path that connects: a host (with its port)
// that has any key recorded is known, and must show one of its recorded keys whatever their
// type; a server with several host keys shows one that is recorded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "deploy/deploy.hpp"
#include "git/remote/clone_fetch.hpp"
#include "integration/remote/remote_fixture.hpp"
#include "ssh/connection_test.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh_test_support.hpp"
#include "support/error_of.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using vantrel::test::read_file;
using vantrel::test::write_file;

// Each path that connects to the server, as the user meets it.
struct Path {
  const char* what;
  std::function<Status(const vantrel::test::SshServer&, const fs::path& repository,
                       const fs::path& into)>
      connect;
};

// Cuts at the last space, so "type key test" becomes "type key". A line without a space comes back
// whole, because rfind then yields npos; a comment of several words would lose only its last one.
std::string without_comment(const std::string& public_line) {
  return public_line.substr(0, public_line.rfind(' '));
}

// The lambdas capture by copy, so as_status lives on inside the returned functions after this one
// has ended. It reduces differently typed results to a Status, keeping the error text and dropping
// the value.
std::vector<Path> every_path() {
  auto as_status = [](auto result) -> Status {
    if (!result) return fail(result.error());
    return {};
  };
  return {
      {"own transport",
       [=](const auto& server, const fs::path& repository, const fs::path& into) {
         // Without settings the clone depends on the registered transport and on a key in
         // ssh_dir(), so SetUp and fresh_home_key must both have run.
         return as_status(clone(server.url(repository), into, std::nullopt));
       }},
      {"provider test",
       [=](const auto& server, const fs::path&, const fs::path&) {
         return as_status(
             test_ssh_connection("127.0.0.1", server.port(), server.user(), server.client_key()));
       }},
      {"system git fallback",
       [=](const auto& server, const fs::path& repository, const fs::path& into) {
         return as_status(
             git::clone_repo("git+" + server.url(repository), into, git::RemoteSettings{}));
       }},
      {"deployment",
       [=](const auto& server, const fs::path& repository, const fs::path& into) {
         // The server runs on this machine, so the remote path is a local directory and can be
         // created here before deploying into it.
         fs::create_directories(into);
         config::DeployTarget target;
         target.name = "site";
         target.host = "127.0.0.1";
         target.port = server.port();
         target.user = server.user();
         target.remote_path = into.string();
         // Must match the file name that fresh_home_key writes into ssh_dir().
         target.ssh_key_name = "id_ed25519";
         return as_status(deploy::deploy_to_target(target, repository.string(), {"HEAD"}));
       }},
  };
}

class HostKeyRule : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel::test::isolate_environment();
    register_transport();
  }
  // Run this before writing the known-hosts file: clearing ssh_dir() takes along whatever is
  // stored there. Clearing also lets copy_file succeed on each round of a loop, since it refuses
  // an existing target.
  void fresh_home_key(const vantrel::test::SshServer& server) {
    fs::remove_all(ssh_dir());
    fs::create_directories(ssh_dir());
    fs::copy_file(server.client_key(), ssh_dir() / "id_ed25519");
  }
  std::string known_name(const vantrel::test::SshServer& server) const {
    return known_hosts_name("127.0.0.1", server.port());
  }
  Origin origin;
  vantrel::test::TempDir local;
};

// The recorded key and the server's key differ in type, so no recorded key of the shown type
// exists to compare with. A rule that looked only at matching types would take the host for a new
// one and add a line, which the last comparison would catch.
TEST_F(HostKeyRule, AKnownHostShowingAKeyOfAnotherTypeIsRefused) {
  vantrel::test::SshServer server;  // ed25519 only
  vantrel::test::TempDir keys;
  make_key(keys / "recorded", "ecdsa");
  int n = 0;
  for (const Path& path : every_path()) {
    SCOPED_TRACE(path.what);
    fresh_home_key(server);
    const std::string store = known_name(server) + " " + public_line(keys / "recorded") + "\n";
    write_file(default_known_hosts_file(), store);
    // The counter gives each path a directory of its own, because a clone into one already filled
    // would fail for an unrelated reason.
    const Status connected = path.connect(server, origin.bare.path(), local / std::to_string(n++));
    // The placeholder makes an unwanted success fail either comparison below with a readable
    // message.
    const std::string error = connected ? "<connected>" : connected.error();
    // These two paths report OpenSSH's own message among other output, so only a fragment is
    // searched for. The other two return the program's text, which is compared whole.
    if (std::string(path.what) == "system git fallback" || std::string(path.what) == "deployment") {
      EXPECT_NE(error.find("Host key verification failed"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error,
                fmt::format("SSH connection to 127.0.0.1:{} failed: {}", server.port(),
                            changed_host_key_text("127.0.0.1", server.port(),
                                                  default_known_hosts_file())));
    }
    EXPECT_EQ(read_file(default_known_hosts_file()), store);  // nothing added
  }
}

// Only the ecdsa key is recorded, so the client has to get the server to show that type. If the
// two settled on the server's other key, the connection would be refused as a changed host.
TEST_F(HostKeyRule, AServerWithSeveralKeysShowsTheRecordedOne) {
  vantrel::test::SshServer server({"ecdsa"});
  int n = 0;
  for (const Path& path : every_path()) {
    SCOPED_TRACE(path.what);
    fresh_home_key(server);
    const std::string store =
        known_name(server) + " " + without_comment(server.host_key_line("ecdsa")) + "\n";
    write_file(default_known_hosts_file(), store);
    const Status connected = path.connect(server, origin.bare.path(), local / std::to_string(n++));
    EXPECT_TRUE(connected) << connected.error();
    // An unchanged file also shows that the server's other key was not learned on the way.
    EXPECT_EQ(read_file(default_known_hosts_file()), store);
  }
}

// Uses the plain SSH URL, without the "git+" prefix of the fallback path, so the transport's own
// refusal has to come through behind "Clone failed: ".
TEST_F(HostKeyRule, TheEngineAnswersWithTheChangedKeyTextFirst) {
  vantrel::test::SshServer server;
  vantrel::test::TempDir keys;
  make_key(keys / "recorded", "ecdsa");
  fresh_home_key(server);
  write_file(default_known_hosts_file(),
             known_name(server) + " " + public_line(keys / "recorded") + "\n");
  const std::string error = vantrel::test::error_of(
      git::clone_repo(server.url(origin.bare.path()), local / "clone", git::RemoteSettings{}));
  EXPECT_TRUE(error.starts_with(fmt::format(
      "Clone failed: SSH connection to 127.0.0.1:{} failed: {}", server.port(),
      changed_host_key_text("127.0.0.1", server.port(), default_known_hosts_file()))))
      << error;
  // A refusal for safety is final: no system git is asked to try the same server.
  EXPECT_EQ(error.find("fallback"), std::string::npos) << error;
}

}  // namespace
}  // namespace vantrel::ssh
