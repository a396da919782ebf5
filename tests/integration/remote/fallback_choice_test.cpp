// The system git takes over only where it can mend what the built-in route lacks, and then
// runs bounded: its memory, its redirects, and a credential from the URL kept out of its
// arguments and environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "git/remote/advertisement_cap.hpp"
#include "git/remote/bounded_socket_stream.hpp"
#include "git/remote/clone_fetch.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/http_server.hpp"
#include "support/loopback_service.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;

class FallbackChoice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(register_bounded_socket_stream({.connect = 2s, .silence = 2s}), 0);
    ASSERT_EQ(register_capped_transports(), 0);
  }
  static void TearDownTestSuite() { register_bounded_socket_stream(); }
  void SetUp() override { test::isolate_environment(); }
};

bool from_libgit2(const test::HttpRequest& request) {
  return request.header("User-Agent").find("libgit2") != std::string::npos;
}

test::HttpResponse asks_for_a_password() {
  test::HttpResponse response;
  response.status = 401;
  response.reason = "Unauthorized";
  response.headers = {{"WWW-Authenticate", "Basic realm=\"r\""}};
  return response;
}

TEST_F(FallbackChoice, OnlyAFailureTheSystemGitCanMendHandsOver) {
  test::HttpServer password([](const test::HttpRequest&) { return asks_for_a_password(); });
  test::HttpServer missing([](const test::HttpRequest&) {
    test::HttpResponse response;
    response.status = 404;
    response.reason = "Not Found";
    return response;
  });
  test::SilentListener silent;
  test::TempDir existing;
  test::write_file(existing.path() / "keep.txt", "precious\n");
  struct Case {
    const char* what;
    std::string url;
    fs::path destination;  // empty: a new folder
    bool hands_over;
  };
  const std::vector<Case> cases = {
      {"a URL form libgit2 cannot read", "unknown-scheme://host/r.git", {}, true},
      {"a server asking for a password", password.url() + "/r.git", {}, true},
      {"a missing repository", missing.url() + "/r.git", {}, false},
      {"a server that never answers",
       "http://127.0.0.1:" + std::to_string(silent.port()) + "/r.git", {}, false},
      {"a folder in the way", password.url() + "/r.git", existing.path(), false},
  };
  for (const Case& c : cases) {
    test::FakeGit git("echo 'fatal: stand-in' >&2; exit 1\n");
    test::TempDir into;
    const fs::path destination = c.destination.empty() ? into.path() / "c" : c.destination;
    const std::string error = error_of(clone_repo(c.url, destination, RemoteSettings{}));
    EXPECT_EQ(git.ran(), c.hands_over) << c.what << ": " << error;
    EXPECT_TRUE(error.starts_with("Clone failed: ")) << c.what << ": " << error;
    EXPECT_EQ(error.find("The system git fallback also failed: fatal: stand-in") != std::string::npos,
              c.hands_over)
        << c.what << ": " << error;
  }
  EXPECT_EQ(test::read_file(existing.path() / "keep.txt"), "precious\n");
}

TEST_F(FallbackChoice, TheSystemGitRunsWithAMemoryLimitAndInitialRedirectsOnly) {
  test::FakeGit git(
      "{ ulimit -v; sh -c 'ulimit -v'; git_config() { eval \"printf '%s=%s\\n' \\\"\\$GIT_CONFIG_KEY_$1\\\" "
      "\\\"\\$GIT_CONFIG_VALUE_$1\\\"\"; }; echo \"$GIT_CONFIG_COUNT\"; git_config 0; } >&2; exit 1\n");
  test::TempDir into;
  const std::string error =
      error_of(clone_repo("unknown-scheme://host/r.git", into.path() / "c", RemoteSettings{}));
  const std::string limit = std::to_string(bounds::kChildAddressSpaceBytes / 1024);
  EXPECT_NE(error.find("fallback also failed: " + limit + "\n" + limit +
                       "\n3\nhttp.followRedirects=initial"),
            std::string::npos)
      << error;
}

TEST_F(FallbackChoice, ACredentialInTheUrlReachesGitThroughItsHelperOnly) {
  // libgit2 is refused whatever it sends, so the system git (the real one, behind a stand-in
  // that notes how it was started) takes over.
  std::vector<std::string> git_authorizations;
  std::mutex seen;
  test::HttpServer server([&](const test::HttpRequest& request) {
    if (from_libgit2(request) || !request.has_header("Authorization")) return asks_for_a_password();
    std::lock_guard lock(seen);
    git_authorizations.push_back(request.header("Authorization"));
    test::HttpResponse response;
    response.status = 404;
    response.reason = "Not Found";
    return response;
  });
  auto found = run_process({.program = "sh", .args = {"-c", "command -v git"}});
  ASSERT_TRUE(found && found->success());
  const std::string real_git = std::string(trim(found->out));
  test::FakeGit git("{ env | grep -c 'tok@en\\|tok%40en'; } >> \"$(dirname \"$0\")/calls.log\"\n"
                    "exec " + real_git + " \"$@\"\n");
  const std::string port = server.url().substr(server.url().rfind(':') + 1);
  test::TempDir into;
  const std::string error = error_of(clone_repo(
      "http://user:tok%40en@127.0.0.1:" + port + "/r.git", into.path() / "c", RemoteSettings{}));
  EXPECT_NE(error.find("The system git fallback also failed: "), std::string::npos) << error;
  EXPECT_EQ(git.log().find("tok"), std::string::npos) << git.log();
  EXPECT_NE(git.log().find("[http://127.0.0.1:" + port + "/r.git]"), std::string::npos) << git.log();
  EXPECT_NE(git.log().find("\n0\n"), std::string::npos) << "the credential was in git's environment";
  std::lock_guard lock(seen);
  ASSERT_FALSE(git_authorizations.empty()) << "git never sent the credential";
  EXPECT_EQ(git_authorizations.front(), "Basic dXNlcjp0b2tAZW4=");  // user:tok@en
}

// Processes whose working folder is `folder`, or one inside it.
std::vector<std::string> processes_working_in(const fs::path& folder) {
  std::vector<std::string> found;
  const std::string prefix = fs::canonical(folder).string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", unreadable);
    if (unreadable || !cwd.string().starts_with(prefix)) continue;
    std::string command = test::read_file(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    found.push_back(name + ": " + command);
  }
  return found;
}

// A fetch the system git takes over, in a clone that is due for housekeeping (more packs than
// it allows): git would start that housekeeping detached, in a session of its own that no
// bound of the operation reaches. Nothing of it runs once the fetch has answered.
TEST_F(FallbackChoice, NothingTheSystemGitStartsOutlivesTheFetch) {
  test::ServerAndClone origin;
  for (const char* file : {"b.txt", "c.txt"}) {
    origin.local.write(file, file);
    origin.local.commit_all(file);
    origin.local.git({"repack", "-q", "-d"});
  }
  origin.local.git({"config", "gc.autoPackLimit", "1"});
  origin.push_from_elsewhere("d.txt", "from elsewhere\n");
  // A URL libgit2 cannot read, which the real git behind the stand-in reads as the server's.
  const std::string url = "unknown-scheme://host/r.git";
  origin.local.git({"remote", "set-url", "origin", url});
  auto found = run_process({.program = "sh", .args = {"-c", "command -v git"}});
  ASSERT_TRUE(found && found->success());
  test::FakeGit git("exec " + std::string(trim(found->out)) + " -c url." +
                    origin.server.url() + ".insteadOf=" + url + " \"$@\"\n");

  auto repo = test::open_repository(origin.local.path());
  auto fetched = fetch_origin(repo.get(), RemoteSettings{});
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_TRUE(git.ran());
  const auto left = processes_working_in(origin.local.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace vantrel::git
