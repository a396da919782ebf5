/*
 * Checks clone and fetch along their two routes: libgit2 first, then the git program when the
 * built-in attempt fails. FakeGit puts a shell script in git's place and records its arguments,
 * folder and environment, while NoGit leaves no git to find. A URL with an unknown scheme makes
 * the built-in route fail, so the fallback can be tested without a network. Where both routes
 * fail, the expected error is put together with the help of the captured log, so the LogCapture
 * has to exist before the call.
 */
#include "git/remote/clone_fetch.hpp"

#include <gtest/gtest.h>

#include "git/remote/system_git.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::error_of;

TEST(CloneRepo, ClonesIntoMissingParentFoldersThroughLibgit2) {
  test::ServerAndClone origin;
  test::TempDir target;
  const fs::path destination = target.path() / "a" / "b" / "clone";
  test::LogCapture logs;
  // Declared outside the block because the result is read after the fake git is gone; the checks
  // below run git themselves and need the real one.
  Result<std::string> cloned;
  {
    // A script that fails if used: together with ran() it shows that libgit2 made the clone alone.
    test::FakeGit git("exit 1\n");
    cloned = clone_repo(origin.server.url(), destination, git::RemoteSettings{});
    EXPECT_FALSE(git.ran());
  }
  ASSERT_TRUE(cloned.has_value()) << cloned.error();
  EXPECT_EQ(*cloned, destination.string());
  EXPECT_EQ(test::read_file(destination / "a.txt"), "one\n");
  EXPECT_EQ(test::run_git(destination, {"rev-parse", "HEAD"}),
            test::run_git(origin.local.path(), {"rev-parse", "HEAD"}));
  EXPECT_TRUE(logs.lines().empty());  // a clone writes no timer lines
}

TEST(CloneRepo, FallsBackToTheSystemGit) {
  test::isolate_environment();
  test::TempDir target;
  const fs::path destination = target.path() / "dest";
  struct Case {
    std::string behaviour;
    std::string expected_error;  // empty: success
  };
  // In the first script $4 is the destination, after clone, -- and the URL. The second shows that
  // blanks around git's message are trimmed. In the third, octal 377 is the byte FF, which is not
  // UTF-8 and becomes the replacement character EF BF BD, while the line break inside the message
  // stays.
  const std::vector<Case> cases = {
      {"mkdir -p \"$4\"; exit 0\n", ""},
      {"printf '  fatal: repository not found \\n\\n' >&2; exit 128\n",
       "fatal: repository not found"},
      {"printf 'Cloning into x\\n' >&2; printf '\\377 broken\\n' >&2; exit 1\n",
       "Cloning into x\n\xEF\xBF\xBD broken"},
  };
  for (const Case& c : cases) {
    test::FakeGit git(c.behaviour);
    test::LogCapture logs;
    auto cloned = clone_repo("unknown-scheme://host/repo.git", destination, git::RemoteSettings{});
    if (c.expected_error.empty()) {
      EXPECT_EQ(cloned.value_or("<error>"), destination.string());
    } else {
      EXPECT_EQ(error_of(cloned), test::after_builtin_failure(logs, "Clone failed: ", c.expected_error));
    }
    // The -- keeps the URL from being read as an option. The command runs in the process's own
    // current folder, since the destination need not exist yet.
    EXPECT_EQ(git.log(), "args:[clone][--][unknown-scheme://host/repo.git][" +
                             destination.string() + "]\ncwd:" + fs::current_path().string() +
                             "\nssh:" + fallback_ssh_command(std::nullopt) +
                             "\nprompt:0\n");
    // The warning is written once whether or not the fallback then succeeds, so a successful clone
    // also leaves a trace of the built-in failure.
    const auto warnings = logs.messages("app_lib::git::repo", "WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Built-in clone failed: ")) << warnings[0];
    EXPECT_NE(warnings[0].find("system git"), std::string::npos);
    // The first case's script creates the folder; each case has to start without it.
    fs::remove_all(destination);
  }
}

TEST(CloneRepo, ReportsMissingGitAndUncreatableParent) {
  test::isolate_environment();
  test::TempDir target;
  {
    test::NoGit no_git;
    test::LogCapture logs;
    const std::string error =
        error_of(clone_repo("unknown-scheme://h/r", target.path() / "d", git::RemoteSettings{}));
    EXPECT_EQ(error, test::after_builtin_failure(
                  logs, "Clone failed: ",
                  "Failed to run git: No such file or directory (os error 2). Is git installed?"));
  }
  // A plain file stands where a parent folder is needed. The error is reported by itself, without
  // the "Clone failed: " prefix or any word of a fallback.
  test::write_file(target.path() / "file", "");
  EXPECT_EQ(
      error_of(clone_repo("/nowhere", target.path() / "file" / "sub" / "d", git::RemoteSettings{})),
      "Failed to create directory: Not a directory (os error 20)");
}

TEST(CloneRepo, LeavesAnExistingFolderWithFilesUntouched) {
  test::ServerAndClone origin;
  test::TempDir target;
  test::write_file(target.path() / "work" / "keep.txt", "precious\n");
  test::FakeGit git("exit 1\n");
  // This failure comes from the built-in route, and it is one of those that do not lead to the
  // fallback.
  const std::string error =
      error_of(clone_repo(origin.server.url(), target.path() / "work", git::RemoteSettings{}));
  EXPECT_TRUE(error.starts_with("Clone failed: ")) << error;
  EXPECT_NE(error.find("exists and is not an empty directory"), std::string::npos) << error;
  // The system git would only say the same.
  EXPECT_FALSE(git.ran());
  EXPECT_EQ(test::read_file(target.path() / "work" / "keep.txt"), "precious\n");
  EXPECT_FALSE(fs::exists(target.path() / "work" / ".git"));
}

TEST(CloneRepo, AUrlThatLooksLikeAnOptionNeverReachesGitAsOne) {
  test::isolate_environment();
  test::TempDir target;
  const fs::path marker = target.path() / "ran";
  // The real git runs here. Were this text read as an option, git would run touch and the marker
  // would appear; after -- it is only the name of a repository that does not exist.
  const std::string url = "--upload-pack=touch " + marker.string();
  auto cloned = clone_repo(url, target.path() / "d", git::RemoteSettings{});
  EXPECT_NE(error_of(cloned).find("The system git fallback also failed: fatal: repository "
                                   "'--upload-pack="),
            std::string::npos)
      << error_of(cloned);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(FetchOrigin, BringsTheServersNewCommitsWithoutTouchingTheWorkingTree) {
  test::ServerAndClone origin;
  // An uncommitted change, which a fetch must leave alone.
  origin.local.write("a.txt", "local edit\n");
  const std::string moved = origin.push_from_elsewhere("b.txt", "two\n");
  auto repo = test::open_repository(origin.local.path());
  test::LogCapture logs;
  {
    test::FakeGit git("exit 1\n");
    ASSERT_TRUE(fetch_origin(repo.get(), git::RemoteSettings{}).has_value());
    EXPECT_FALSE(git.ran());
  }
  // Only the remote-tracking branch moves to the new commit. The local main, the edited file and
  // the set of checked-out files stay as they were.
  EXPECT_EQ(origin.local.rev("refs/remotes/origin/main"), moved);
  EXPECT_NE(origin.local.rev("main"), moved);
  EXPECT_EQ(origin.local.read("a.txt"), "local edit\n");
  EXPECT_FALSE(fs::exists(origin.local.path() / "b.txt"));
  const auto info = logs.messages("app_lib::git::repo", "INFO");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "[fetch] start");
  // The duration differs from run to run, so only the text around it is checked.
  EXPECT_TRUE(info[1].starts_with("[fetch] done in ")) << info[1];
  EXPECT_TRUE(info[1].ends_with("ms"));
}

TEST(FetchOrigin, WithoutOriginFailsAndRunsNoGit) {
  test::isolate_environment();
  test::TestRepo lonely;
  auto repo = test::open_repository(lonely.path());
  // This script would succeed if it were run, so the error below also shows that a missing remote
  // is not handed to the fallback.
  test::FakeGit git("exit 0\n");
  test::LogCapture logs;
  const std::string error = error_of(fetch_origin(repo.get(), git::RemoteSettings{}));
  EXPECT_TRUE(error.starts_with("Remote 'origin' not found: ")) << error;
  EXPECT_NE(error.find("origin"), std::string::npos);
  EXPECT_FALSE(git.ran());
  EXPECT_EQ(logs.messages("app_lib::git::repo", "INFO").size(), 2u);  // both timer lines
}

TEST(FetchOrigin, FallsBackToTheSystemGitAndReadsItsOutput) {
  test::isolate_environment();
  test::TestRepo local;
  local.git({"remote", "add", "origin", "unknown-scheme://host/repo.git"});
  auto repo = test::open_repository(local.path());
  struct Case {
    std::string behaviour;
    std::string expected_error;  // empty: success
  };
  // Exit code 0 is not enough for success: a "fatal:" or "Permission denied" line on the error
  // stream makes the fetch an SSH error, while ordinary progress there is accepted. A nonzero exit
  // gives "Failed to fetch: " with the trimmed output.
  const std::vector<Case> cases = {
      {"printf 'From host:repo\\n * [new branch] main -> origin/main\\n' >&2; exit 0\n", ""},
      {"printf 'fatal: could not read from remote\\n' >&2; exit 0\n",
       "Fetch failed (SSH error): |fatal: could not read from remote"},
      {"printf 'git@h: Permission denied (publickey).\\n' >&2; exit 0\n",
       "Fetch failed (SSH error): |git@h: Permission denied (publickey)."},
      {"printf '\\n error: no such remote \\n' >&2; exit 1\n",
       "Failed to fetch: |error: no such remote"},
  };
  for (const Case& c : cases) {
    test::FakeGit git(c.behaviour);
    test::LogCapture logs;
    auto fetched = fetch_origin(repo.get(), git::RemoteSettings{});
    if (c.expected_error.empty()) {
      EXPECT_TRUE(fetched.has_value()) << fetched.error();
    } else {
      // The bar is only a mark of this table: it divides the prefix from git's own message, which
      // the helper takes as separate arguments.
      const size_t bar = c.expected_error.find('|');
      const std::string error = error_of(fetched);
      EXPECT_EQ(error, test::after_builtin_failure(logs, c.expected_error.substr(0, bar),
                                            c.expected_error.substr(bar + 1)));
    }
    // No URL or path is passed; git finds the repository from the working folder it is started in.
    EXPECT_EQ(git.log(), "args:[fetch][origin]\ncwd:" + local.path_string() + "\nssh:" +
                             fallback_ssh_command(std::nullopt) +
                             "\nprompt:0\n");
  }
  test::NoGit no_git;
  test::LogCapture logs;
  // The wording differs from a clone's: it names "git fetch" and does not ask whether git is
  // installed.
  const std::string error = error_of(fetch_origin(repo.get(), git::RemoteSettings{}));
  EXPECT_EQ(error, test::after_builtin_failure(logs, "Failed to fetch: ",
                                        "Failed to run git fetch: No such file or directory (os "
                                        "error 2)"));
}

TEST(FetchOrigin, ABareRepositoryCannotFallBack) {
  test::isolate_environment();
  test::BareRepo bare;
  bare.git({"remote", "add", "origin", "unknown-scheme://host/repo.git"});
  auto repo = test::open_repository(bare.path());
  test::FakeGit git("exit 0\n");
  // The fallback needs a working folder to run in, and a bare repository has none. This error
  // replaces the built-in one, and git is not started.
  EXPECT_EQ(error_of(fetch_origin(repo.get(), git::RemoteSettings{})), "No working directory");
  EXPECT_FALSE(git.ran());
}

}  // namespace
}  // namespace vantrel::git
