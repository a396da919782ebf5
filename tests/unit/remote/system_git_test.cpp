#include "git/system_git.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

TEST(SshCommandLine, AddsKeyAndPortBeforeTheHostKeyOptions) {
  test::ScopedEnv home("HOME", "/home/u");
  const std::string host_keys =
      " -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile='/home/u/.ssh/known_hosts'";
  struct Case {
    std::optional<std::filesystem::path> key;
    std::optional<uint16_t> port;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "\"ssh\"" + host_keys},
      {"/k/id_work", 2222, "\"ssh\" -i '/k/id_work' -p 2222" + host_keys},
      {std::nullopt, 0, "\"ssh\" -p 0" + host_keys},
      {"/k/it's $(rm -rf ~) `x`", std::nullopt,
       "\"ssh\" -i '/k/it'\\''s $(rm -rf ~) `x`'" + host_keys},
  };
  for (const Case& c : cases) EXPECT_EQ(ssh_command_line(c.key, c.port), c.expected);
}

TEST(SshCommandLine, OneShellWordPerPathWhateverItHolds) {
  // The shell that git runs the value with must see the key and known-hosts paths whole.
  test::TempDir home_dir;
  const std::filesystem::path home = home_dir.path() / "h o'm\"e $x";
  test::ScopedEnv home_env("HOME", home.string());
  const std::filesystem::path key = "/tmp/a b'c\"d;e|f";
  ProcessSpec spec{.program = "sh",
                   .args = {"-c", "eval \"set -- $0\"; for a; do printf '<%s>' \"$a\"; done",
                            ssh_command_line(key, 7)}};
  auto run = run_process(spec);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, "<ssh><-i><" + key.string() +
                          "><-p><7><-o><StrictHostKeyChecking=accept-new><-o><UserKnownHostsFile=" +
                          (home / ".ssh" / "known_hosts").string() + ">");
}

TEST(GitCommand, NeverPromptsAndChecksHostKeys) {
  ProcessSpec spec = git_command();
  EXPECT_EQ(spec.program, "git");
  EXPECT_TRUE(spec.args.empty());
  EXPECT_TRUE(spec.working_dir.empty());
  std::map<std::string, std::optional<std::string>> env(spec.env.begin(), spec.env.end());
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(env["GIT_SSH_COMMAND"], ssh_command_line(std::nullopt, std::nullopt));

  set_git_ssh_command(spec, "replaced");
  EXPECT_EQ(spec.env.size(), 2u);
  env = {spec.env.begin(), spec.env.end()};
  EXPECT_EQ(env["GIT_SSH_COMMAND"], "replaced");
}

TEST(SystemGitOutput, SshFailureMarkersAreCaseSensitive) {
  struct Case {
    std::string text;
    bool failure;
  };
  for (const Case& c : std::vector<Case>{
           {"git@h: Permission denied (publickey).", true},
           {"ssh: connect to host h port 22: Connection refused", true},
           {"ssh: Could not resolve hostname nowhere: Name or service not known", true},
           {"warning: x\nfatal: the remote end hung up", true},
           {"From /srv/repo\n * branch main -> FETCH_HEAD", false},
           {"permission denied / connection refused / Fatal: ", false},
           {"", false},
       }) {
    EXPECT_EQ(names_ssh_failure(c.text), c.failure) << c.text;
  }
}

}  // namespace
}  // namespace vantrel::git
