#include "git/remote/system_git.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "util/wait_bounds.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

TEST(SshCommandLine, AddsKeyAndPortBeforeTheHostKeyAndWaitOptions) {
  test::ScopedEnv home("HOME", "/home/u");
  const std::string options =
      " -o StrictHostKeyChecking=accept-new -o 'UserKnownHostsFile=\"/home/u/.ssh/known_hosts\"'"
      " -o ConnectTimeout=30 -o ServerAliveInterval=" +
      std::to_string(bounds::kSshSilenceProbeInterval.count()) +
      " -o ServerAliveCountMax=" + std::to_string(bounds::kSshSilenceProbes);
  struct Case {
    std::optional<std::filesystem::path> key;
    std::optional<uint16_t> port;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "\"ssh\"" + options},
      {"/k/id_work", 2222, "\"ssh\" -i '/k/id_work' -p 2222" + options},
      {std::nullopt, 0, "\"ssh\" -p 0" + options},
      {"/k/it's $(rm -rf ~) `x`", std::nullopt,
       "\"ssh\" -i '/k/it'\\''s $(rm -rf ~) `x`'" + options},
  };
  for (const Case& c : cases) EXPECT_EQ(ssh_command_line(c.key, c.port), c.expected);
}

// The words the shell that git runs GIT_SSH_COMMAND with hands to ssh.
std::string shell_words(const std::string& command_line) {
  ProcessSpec spec{.program = "sh",
                   .args = {"-c", "eval \"set -- $0\"; for a; do printf '<%s>' \"$a\"; done",
                            command_line}};
  auto run = run_process(spec);
  return run ? run->out : run.error();
}

TEST(SshCommandLine, OneShellWordPerPathWhateverItHolds) {
  // The shell that git runs the value with must see the key and known-hosts paths whole, and
  // ssh's own option reader the known-hosts path (quotes escaped, '%' not a token).
  test::TempDir home_dir;
  const std::filesystem::path home = home_dir.path() / "h o'm\"e $x%d";
  test::ScopedEnv home_env("HOME", home.string());
  const std::filesystem::path key = "/tmp/a b'c\"d;e|f";
  const std::string words = shell_words(ssh_command_line(key, 7));
  EXPECT_TRUE(words.starts_with("<ssh><-i><" + key.string() +
                                "><-p><7><-o><StrictHostKeyChecking=accept-new><-o>"
                                "<UserKnownHostsFile=\"" +
                                home_dir.path().string() + "/h o'm\\\"e $x%%d/.ssh/known_hosts\">"))
      << words;
}

TEST(FallbackSshCommand, UsesTheRemotesKeyElseTheOwnTransportsHomeKey) {
  test::TempDir home_dir;
  test::ScopedEnv home_env("HOME", home_dir.path().string());
  const std::filesystem::path ssh = home_dir.path() / ".ssh";
  const std::string host_keys = "<-o><StrictHostKeyChecking=accept-new><-o><UserKnownHostsFile=\"" +
                                (ssh / "known_hosts").string() + "\">";
  struct Case {
    const char* what;
    std::vector<std::string> home_keys;
    std::optional<ssh::RemoteSshSettings> settings;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"a provider's key and port", {"id_ed25519"}, ssh::RemoteSshSettings{"/k/work", 2222},
       "<ssh><-i></k/work><-p><2222>" + host_keys},
      {"no provider: id_ed25519 first", {"id_rsa", "id_ed25519"}, std::nullopt,
       "<ssh><-i><" + (ssh / "id_ed25519").string() + ">" + host_keys},
      {"no provider: then id_rsa", {"id_rsa"}, std::nullopt,
       "<ssh><-i><" + (ssh / "id_rsa").string() + ">" + host_keys},
      {"no key in $HOME: none at all, not the passwd home's", {}, std::nullopt,
       "<ssh><-o><IdentityFile=none>" + host_keys},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(ssh);
    for (const std::string& key : c.home_keys) test::write_file(ssh / key, "k");
    const std::string words = shell_words(fallback_ssh_command(c.settings));
    EXPECT_TRUE(words.starts_with(c.expected_start)) << c.what << ": " << words;
  }
  // The wait bounds come last.
  EXPECT_TRUE(shell_words(fallback_ssh_command(std::nullopt, {std::chrono::seconds(3),
                                                              std::chrono::seconds(2), 5}))
                  .ends_with("<-o><ConnectTimeout=3><-o><ServerAliveInterval=2><-o>"
                             "<ServerAliveCountMax=5>"));
}

TEST(GitCommand, NeverPromptsAndChecksHostKeys) {
  ProcessSpec spec = git_command();
  EXPECT_EQ(spec.program, "git");
  EXPECT_TRUE(spec.args.empty());
  EXPECT_TRUE(spec.working_dir.empty());
  std::map<std::string, std::optional<std::string>> env(spec.env.begin(), spec.env.end());
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(env["GIT_SSH_COMMAND"], ssh_command_line(std::nullopt, std::nullopt));
  // An HTTP transfer below one byte a second for the standard silence bound ends.
  EXPECT_EQ(env["GIT_HTTP_LOW_SPEED_LIMIT"], "1");
  EXPECT_EQ(env["GIT_HTTP_LOW_SPEED_TIME"], "60");

  const size_t variables = spec.env.size();
  set_git_ssh_command(spec, "replaced");
  EXPECT_EQ(spec.env.size(), variables);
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
