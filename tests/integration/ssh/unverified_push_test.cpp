// A push that the server takes but does not keep (a post-receive hook puts the branch back)
// fails its verification, and the remote-tracking branch stays where it was, whichever path
// carried the push.
#include <gtest/gtest.h>

#include "git/remote/push.hpp"
#include "integration/remote/remote_fixture.hpp"
#include "ssh_test_support.hpp"
#include "support/error_of.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

TEST(UnverifiedPush, LeavesTheTrackingBranchWhereItWas) {
  vantrel::test::isolate_environment();
  register_transport();
  vantrel::test::SshServer server;
  fs::remove_all(ssh_dir());
  fs::create_directories(ssh_dir());
  fs::copy_file(server.client_key(), ssh_dir() / "id_ed25519");

  struct Case {
    const char* path;
    std::string url_scheme;  // libgit2 1.5 cannot read "git+ssh://": the system git carries it
  };
  for (const Case& c : {Case{"own transport", "ssh://"}, Case{"system git fallback", "git+ssh://"}}) {
    SCOPED_TRACE(c.path);
    vantrel::test::ServerAndClone origin;
    vantrel::test::write_fake_program(origin.server.path() / "hooks", "post-receive",
                                      "while read old new ref; do git update-ref \"$ref\" "
                                      "\"$old\"; done\n");
    const std::string url = server.url(origin.server.path());
    origin.local.git({"remote", "set-url", "origin", c.url_scheme + url.substr(6)});
    origin.local.git({"fetch", "-q", origin.server.path().string(),
                      "+refs/heads/*:refs/remotes/origin/*"});
    const std::string before = origin.local.rev("refs/remotes/origin/main");
    origin.local.write("a.txt", "two\n");
    const std::string head = origin.local.commit_all("second");
    auto repo = vantrel::test::open_repository(origin.local.path());

    const std::string error =
        vantrel::test::error_of(git::push_branch(repo.get(), git::RemoteSettings{}));
    EXPECT_EQ(error, "Push did not reach the remote. Local HEAD is " + head.substr(0, 8) +
                         " but remote has " + before.substr(0, 8) + ".");
    EXPECT_EQ(origin.server.git({"rev-parse", "main"}).substr(0, 40), before);
    EXPECT_EQ(origin.local.rev("refs/remotes/origin/main"), before);
  }
}

}  // namespace
}  // namespace vantrel::ssh
