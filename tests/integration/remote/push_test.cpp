#include "git/remote/push.hpp"

#include <gtest/gtest.h>

#include "git/remote/system_git.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/git_daemon.hpp"
#include "support/log_capture.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// Without a newline, find gives npos and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(PushBranch, PushesVerifiesAndUpdatesTrackingAndUpstream) {
  test::ServerAndClone origin;
  origin.local.write("a.txt", "two\n");
  const std::string head = origin.local.commit_all("second");
  // The fixture pushes without -u, so main starts with no upstream. Checking that first shows that
  // the upstream found after the push was set by push_branch.
  ASSERT_NE(test::run_git_status(origin.local.path(), {"rev-parse", "--abbrev-ref", "main@{upstream}"}), 0);
  auto repo = test::open_repository(origin.local.path());
  test::LogCapture logs;

  ASSERT_TRUE(push_branch(repo.get(), git::RemoteSettings{}).has_value());
  // rev-parse ends its answer with a newline; the first 40 characters are the bare hash.
  EXPECT_EQ(origin.server.git({"rev-parse", "main"}).substr(0, 40), head);
  EXPECT_EQ(origin.local.rev("refs/remotes/origin/main"), head);
  EXPECT_EQ(origin.local.git({"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main\n");
  const auto info = logs.messages("app_lib::git::repo", "INFO");
  // Two entries at least, so that front and back exist and are different lines.
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info.front(), "[push] start");
  EXPECT_TRUE(info.back().starts_with("[push] done in ")) << info.back();
}

TEST(PushBranch, KeepsAnUpstreamThatIsAlreadySet) {
  test::ServerAndClone origin;
  origin.local.git({"checkout", "-q", "-b", "topic"});
  // Pushing main under another name creates origin/elsewhere, which --set-upstream-to needs to
  // exist. As that name differs from topic, an upstream overwritten with origin/topic would show
  // in the last check.
  origin.local.git({"push", "-q", "origin", "main:elsewhere"});
  origin.local.git({"branch", "-q", "--set-upstream-to=origin/elsewhere"});
  origin.local.write("t.txt", "t\n");
  const std::string head = origin.local.commit_all("topic work");
  auto repo = test::open_repository(origin.local.path());

  ASSERT_TRUE(push_branch(repo.get(), git::RemoteSettings{}).has_value());
  EXPECT_EQ(origin.server.git({"rev-parse", "topic"}).substr(0, 40), head);
  EXPECT_EQ(origin.local.rev("refs/remotes/origin/topic"), head);
  EXPECT_EQ(origin.local.git({"rev-parse", "--abbrev-ref", "topic@{upstream}"}),
            "origin/elsewhere\n");
}

TEST(PushBranch, AServerRefusalIsFinal) {
  test::isolate_environment();
  test::TempDir served;
  test::run_git(served.path(), {"init", "-q", "--bare", "-b", "main", "repo.git"});
  test::write_fake_program(served.path() / "repo.git" / "hooks", "pre-receive",
                           "echo 'policy says no' >&2\nexit 1\n");
  test::GitDaemon daemon(served.path());
  test::TestRepo local;
  local.write("a.txt", "one\n");
  const std::string head = local.commit_all("first");
  local.git({"remote", "add", "origin", daemon.url("repo.git")});
  auto repo = test::open_repository(local.path());
  test::LogCapture logs;

  std::string error;
  {
    test::FakeGit git("exit 0\n");
    error = error_of(push_branch(repo.get(), git::RemoteSettings{}));
    EXPECT_FALSE(git.ran());
  }
  EXPECT_EQ(error, "Server rejected push to 'refs/heads/main': pre-receive hook declined");
  EXPECT_EQ(logs.messages("app_lib::git::repo", "ERROR"), std::vector<std::string>{error});
  // With -q --verify, rev-parse exits 1 in silence for a missing reference. A refused push must
  // not record a server state that never came about.
  EXPECT_EQ(test::run_git_status(local.path(), {"rev-parse", "-q", "--verify",
                                                "refs/remotes/origin/main"}),
            1);
  EXPECT_NE(test::run_git_status(local.path(), {"rev-parse", "--abbrev-ref", "main@{upstream}"}), 0);
}

// The same daemon set-up as the refusal, without the hook. The served repository starts empty, so
// the push creates main and the check has to find a branch that did not exist before.
TEST(PushBranch, AnAcceptedPushOverTheGitProtocolIsVerified) {
  test::isolate_environment();
  test::TempDir served;
  test::run_git(served.path(), {"init", "-q", "--bare", "-b", "main", "repo.git"});
  test::GitDaemon daemon(served.path());
  test::TestRepo local;
  local.write("a.txt", "one\n");
  const std::string head = local.commit_all("first");
  local.git({"remote", "add", "origin", daemon.url("repo.git")});
  auto repo = test::open_repository(local.path());
  ASSERT_TRUE(push_branch(repo.get(), git::RemoteSettings{}).has_value());
  EXPECT_EQ(test::run_git(served.path() / "repo.git", {"rev-parse", "main"}).substr(0, 40), head);
}

TEST(PushBranch, FallsBackToTheSystemGitThenVerifiesWithLsRemote) {
  test::isolate_environment();
  test::TestRepo local;
  local.write("a.txt", "one\n");
  const std::string head = local.commit_all("first");
  local.git({"remote", "add", "origin", "unknown-scheme://host/repo.git"});
  auto repo = test::open_repository(local.path());
  const std::string other = "abcdef1234567890abcdef1234567890abcdef12";

  struct Case {
    std::string push;       // shell text for "git push"
    std::string ls_remote;  // shell text for "git ls-remote"; empty: never reached
    // Empty means success. A '|' parts the label from the system git's own message, as libgit2's
    // cause, known only at run time, belongs between them. Text without '|' is the whole error, as
    // the verification failures give it.
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"printf 'To host\\n   a..b  main -> main\\n' >&2; exit 0",
       "printf '" + head + "\\trefs/heads/main\\n'; exit 0", ""},
      {"printf '\\n error: failed to push some refs \\n' >&2; exit 1", "",
       "Failed to push: |error: failed to push some refs"},
      {"printf 'fatal: Could not read from remote repository.\\n' >&2; exit 0", "",
       "Push failed (SSH error): |fatal: Could not read from remote repository."},
      {"exit 0", "exit 0",
       "Push did not reach the remote — the remote branch was not updated."},
      {"exit 0", "printf '" + other + "\\trefs/heads/main\\n'",
       "Push did not reach the remote. Local HEAD is " + head.substr(0, 8) +
           " but remote has abcdef12."},
      {"exit 0", "printf 'abc\\n'",
       "Push did not reach the remote. Local HEAD is " + head.substr(0, 8) + " but remote has abc."},
      {"exit 0", "printf ' fatal: unable to access \\n' >&2; exit 2",
       "Push appeared to succeed but could not verify with remote. Error: fatal: unable to "
       "access"},
  };
  const std::string plain_ssh =
      fallback_ssh_command(std::nullopt);
  // Both calls must run in the working folder with the same ssh command, and with
  // GIT_TERMINAL_PROMPT=0 so that git fails instead of waiting for a password at a terminal.
  const std::string call_tail =
      "cwd:" + local.path_string() + "\nssh:" + plain_ssh + "\nprompt:0\n";
  for (const Case& c : cases) {
    // The first case succeeds and leaves this reference; without the deletion the failing cases
    // after it would find it and look tracked.
    test::run_git_status(local.path(), {"update-ref", "-d", "refs/remotes/origin/main"});
    std::string error;
    std::string calls;
    test::LogCapture logs;
    {
      // A case with no ls-remote text must stop at the push. Should the check run anyway, exit 99
      // answers it and the extra call shows up in the log.
      test::FakeGit git("case \"$1\" in push) " + c.push + ";; ls-remote) " +
                        (c.ls_remote.empty() ? "exit 99" : c.ls_remote) + ";; esac\n");
      error = error_of(push_branch(repo.get(), git::RemoteSettings{}));
      calls = git.log();
    }
    // For "Failed to push: |error: failed to push some refs" the bar is at 16: the 16 characters
    // before it are the label, the text after it is git's failure with the surrounding blanks
    // trimmed.
    const size_t bar = c.expected_error.find('|');
    EXPECT_EQ(error, c.expected_error.empty()        ? "<no error>"
                     : bar == std::string::npos ? c.expected_error
                                                : test::after_builtin_failure(
                                                      logs, c.expected_error.substr(0, bar),
                                                      c.expected_error.substr(bar + 1)));
    // The "--" ends the options, so a branch name that starts with a dash cannot be read as one.
    std::string expected_calls = "args:[push][-u][--][origin][main]\n" + call_tail;
    if (!c.ls_remote.empty()) {
      expected_calls += "args:[ls-remote][origin][refs/heads/main]\n" + call_tail;
    }
    EXPECT_EQ(calls, expected_calls) << c.push;
    const bool tracked = test::run_git_status(local.path(), {"rev-parse", "-q", "--verify",
                                                             "refs/remotes/origin/main"}) == 0;
    EXPECT_EQ(tracked, c.expected_error.empty()) << c.push;
    if (tracked) {
      EXPECT_EQ(local.rev("refs/remotes/origin/main"), head);
      // The reflog lists the newest entry first.
      EXPECT_EQ(first_line(local.git({"reflog", "show", "--format=%gs", "refs/remotes/origin/main"})),
                "push: update tracking ref after successful push");
    }
  }
  // With no git to start, the launch error takes the place of git's output under the same label as
  // a failed push.
  test::NoGit no_git;
  test::LogCapture logs;
  const std::string error = error_of(push_branch(repo.get(), git::RemoteSettings{}));
  EXPECT_EQ(error, test::after_builtin_failure(logs, "Failed to push: ",
                                        "Failed to run git push: No such file or directory (os "
                                        "error 2)"));
}

TEST(PushBranch, FailsWithoutOriginOrHeadOrWorkingFolder) {
  test::isolate_environment();
  {
    // This repository has no origin either, so the unborn-branch error also shows that HEAD is
    // resolved before the remote is looked up.
    test::TestRepo unborn;
    auto repo = test::open_repository(unborn.path());
    const std::string error = error_of(push_branch(repo.get(), git::RemoteSettings{}));
    EXPECT_NE(error.find("code=UnbornBranch (-9)"), std::string::npos) << error;
  }
  {
    test::TestRepo lonely;
    lonely.write("a", "a");
    lonely.commit_all("a");
    auto repo = test::open_repository(lonely.path());
    EXPECT_TRUE(error_of(push_branch(repo.get(), git::RemoteSettings{}))
                    .starts_with("Remote 'origin' not found: "));
  }
  {
    // A bare repository pushes through libgit2, but the check needs a working folder.
    test::ServerAndClone origin;
    test::BareRepo bare;
    bare.git({"fetch", "-q", origin.server.url(), "main:main"});
    bare.git({"remote", "add", "origin", origin.server.url()});
    auto repo = test::open_repository(bare.path());
    EXPECT_EQ(error_of(push_branch(repo.get(), git::RemoteSettings{})), "No working directory");
  }
  {
    test::BareRepo bare;
    test::ServerAndClone origin;
    bare.git({"fetch", "-q", origin.server.url(), "main:main"});
    bare.git({"remote", "add", "origin", "unknown-scheme://h/r"});
    auto repo = test::open_repository(bare.path());
    test::FakeGit git("exit 0\n");
    EXPECT_EQ(error_of(push_branch(repo.get(), git::RemoteSettings{})), "No working directory");
    EXPECT_FALSE(git.ran());
  }
}

TEST(VerifyPush, ComparesTheServersBranchWithHead) {
  test::ServerAndClone origin;
  // Moves the server's main one commit past the local one, so the two hashes in the message
  // differ.
  const std::string moved = origin.push_from_elsewhere("b.txt", "b\n");
  const std::string head = origin.local.rev();
  EXPECT_EQ(error_of(verify_push(origin.local.path(), "main", git::RemoteSettings{})),
            "Push did not reach the remote. Local HEAD is " + head.substr(0, 8) +
                " but remote has " + moved.substr(0, 8) + ".");
  EXPECT_EQ(error_of(verify_push(origin.local.path(), "never-pushed", git::RemoteSettings{})),
            "Push did not reach the remote — the remote branch was not found.");
  // No local branch is called "same": the check compares the named server branch with local HEAD,
  // not with a local branch of that name.
  origin.local.git({"push", "-q", "origin", "main:same"});
  EXPECT_TRUE(verify_push(origin.local.path(), "same", git::RemoteSettings{}).has_value());

  test::TempDir nothing;
  EXPECT_TRUE(error_of(verify_push(nothing.path() / "x", "main", git::RemoteSettings{}))
                  .starts_with("Failed to open repo for verification: "));
  test::TestRepo unborn;
  EXPECT_TRUE(error_of(verify_push(unborn.path(), "main", git::RemoteSettings{}))
                  .starts_with("Failed to get local HEAD: "));
}

}  // namespace
}  // namespace vantrel::git

namespace vantrel::git {
namespace {

// A push whose own connection lists the server's branch at HEAD sends nothing, as `git push`
// says "Everything up-to-date", and answers as the push that sends the branch anyway: the
// same success, the same tracking reference and upstream, the server as it was. Its receive
// hook shows what was sent.
TEST(PushBranch, AServerAtHeadAlreadyIsSentNothingAndAnswersAsASentPush) {
  test::isolate_environment();
  for (const bool server_at_head : {true, false}) {
    for (const bool skip : {true, false}) {
      SCOPED_TRACE(std::string(server_at_head ? "at head " : "behind ") + (skip ? "skip" : "send"));
      test::ServerAndClone origin;
      const fs::path marker = origin.server.path() / "received";
      // Installed after the fixture's own push. The redirection creates the marker whenever the
      // hook runs.
      test::write_fake_program(origin.server.path() / "hooks", "pre-receive",
                               "cat >> '" + marker.string() + "'\n");
      origin.local.write("a.txt", "two\n");
      const std::string head = origin.local.commit_all("second");
      // Pushing to the URL instead of origin leaves origin/main at the first commit, so the
      // tracking check below still has something to prove.
      if (server_at_head) origin.local.git({"push", "-q", origin.server.url(), "main"});
      test::run_git_status(origin.server.path(), {"update-ref", "-d", "refs/x"});
      // The set-up push above has already run the hook; its marker must not count for the push
      // under test.
      fs::remove(marker);
      auto repo = test::open_repository(origin.local.path());
      PushRoute route = PushRoute::sent;

      ASSERT_TRUE(push_branch_traced(repo.get(), RemoteSettings{}, skip, route).has_value());
      // Only "at head skip" gives held_already and no marker; the other three give sent. As route
      // starts out as sent, the marker is the independent proof for those three.
      EXPECT_EQ(route, server_at_head && skip ? PushRoute::held_already : PushRoute::sent);
      EXPECT_EQ(fs::exists(marker), !(server_at_head && skip));
      EXPECT_EQ(origin.server.git({"rev-parse", "main"}).substr(0, 40), head);
      EXPECT_EQ(origin.local.rev("refs/remotes/origin/main"), head);
      EXPECT_EQ(origin.local.git({"rev-parse", "--abbrev-ref", "main@{upstream}"}),
                "origin/main\n");
    }
  }
}

}  // namespace
}  // namespace vantrel::git
