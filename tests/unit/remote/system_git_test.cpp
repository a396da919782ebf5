#include "git/remote/system_git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scoped_env.hpp"
#include "util/wait_bounds.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

TEST(SshCommandLine, AddsKeyAndPortBeforeTheHostKeyAndWaitOptions) {
  test::ScopedEnv home("HOME", "/home/u");
  const std::string options =
      " -o StrictHostKeyChecking=accept-new -o 'UserKnownHostsFile=\"/home/u/.ssh/known_hosts\"'"
      " -o ControlMaster=no -o ControlPath=none -o ConnectTimeout=30 -o ServerAliveInterval=" +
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
  const std::string no_key = "<-o><IdentityFile=none>" + host_keys;
  // What stands where a key is looked for: a key file, or something ssh must not be given.
  enum class Entry { Key, Fifo, LinkToZero, Huge };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Entry>> home_entries;
    std::optional<ssh::RemoteSshSettings> settings;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"a provider's key and port", {{"id_ed25519", Entry::Key}, {"work", Entry::Key}},
       ssh::RemoteSshSettings{ssh / "work", 2222},
       "<ssh><-i><" + (ssh / "work").string() + "><-p><2222>" + host_keys},
      {"no provider: id_ed25519 first", {{"id_rsa", Entry::Key}, {"id_ed25519", Entry::Key}},
       std::nullopt, "<ssh><-i><" + (ssh / "id_ed25519").string() + ">" + host_keys},
      {"no provider: then id_rsa", {{"id_rsa", Entry::Key}}, std::nullopt,
       "<ssh><-i><" + (ssh / "id_rsa").string() + ">" + host_keys},
      {"no key in $HOME: none at all, not the passwd home's", {}, std::nullopt, "<ssh>" + no_key},
      {"a pipe as the home key", {{"id_ed25519", Entry::Fifo}}, std::nullopt, "<ssh>" + no_key},
      {"a link to /dev/zero as the home key", {{"id_ed25519", Entry::LinkToZero}}, std::nullopt,
       "<ssh>" + no_key},
      {"a home key past 64 KiB", {{"id_ed25519", Entry::Huge}}, std::nullopt, "<ssh>" + no_key},
      {"a provider's key that is a pipe: its port, no key",
       {{"id_ed25519", Entry::Key}, {"work", Entry::Fifo}},
       ssh::RemoteSshSettings{ssh / "work", 2222}, "<ssh><-p><2222>" + no_key},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(ssh);
    std::filesystem::create_directories(ssh);
    for (const auto& [name, entry] : c.home_entries) {
      const std::filesystem::path path = ssh / name;
      if (entry == Entry::Key) test::write_file(path, "k");
      if (entry == Entry::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      }
      if (entry == Entry::LinkToZero) std::filesystem::create_symlink("/dev/zero", path);
      if (entry == Entry::Huge) test::write_file(path, std::string(bounds::kKeyFileBytes + 1, 'k'));
    }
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
  // Redirects on the first request only, as libgit2 follows them; no housekeeping left
  // running after it; a memory limit and a watch.
  EXPECT_EQ(env["GIT_CONFIG_COUNT"], "3");
  EXPECT_EQ(env["GIT_CONFIG_KEY_0"], "http.followRedirects");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_0"], "initial");
  EXPECT_EQ(env["GIT_CONFIG_KEY_1"], "maintenance.auto");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_1"], "false");
  EXPECT_EQ(env["GIT_CONFIG_KEY_2"], "gc.auto");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_2"], "0");
  EXPECT_EQ(spec.address_space, bounds::kChildAddressSpaceBytes);
  EXPECT_NE(spec.watch, nullptr);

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

namespace vantrel::git {
namespace {

TEST(UrlCredential, AUserAndPasswordLeaveTheUrlForTheHelper) {
  struct Case {
    std::string url;
    std::string git_url;
    std::optional<std::string> credential;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"https://user:tok@example.com/r.git", "https://example.com/r.git",
       "username=user\npassword=tok\n", "example.com"},
      {"http://u%40x:p%3Aq%2F@127.0.0.1:8080/a/b?c#d", "http://127.0.0.1:8080/a/b?c#d",
       "username=u@x\npassword=p:q/\n", "127.0.0.1:8080"},
      {"https://user:tok@example.com", "https://example.com", "username=user\npassword=tok\n",
       "example.com"},
      // A user name alone is no secret, and no other scheme carries a password to git.
      {"https://user@example.com/r.git", "https://user@example.com/r.git", std::nullopt, ""},
      {"ssh://user:pw@example.com/r.git", "ssh://user:pw@example.com/r.git", std::nullopt, ""},
      {"https://example.com/a@b:c", "https://example.com/a@b:c", std::nullopt, ""},
      {"git@example.com:r.git", "git@example.com:r.git", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const UrlCredential split = split_url_credential(c.url);
    EXPECT_EQ(split.url, c.git_url) << c.url;
    EXPECT_EQ(split.credential, c.credential) << c.url;
    if (c.credential) {
      EXPECT_EQ(split.host, c.host) << c.url;
    }
  }
}

TEST(UrlCredential, TheHelperTakesItFromDescriptorThreeForItsOwnHostOnly) {
  ProcessSpec spec = git_command();
  give_url_credential(spec, split_url_credential("https://user:s3cret@example.com:8443/r.git"));
  EXPECT_EQ(spec.descriptor3_input, "username=user\npassword=s3cret\n");
  std::map<std::string, std::optional<std::string>> env(spec.env.begin(), spec.env.end());
  EXPECT_EQ(env["GIT_CONFIG_COUNT"], "5");
  EXPECT_EQ(env["GIT_CONFIG_KEY_3"], "credential.helper");
  EXPECT_EQ(env["GIT_CONFIG_VALUE_3"], "");  // the user's own helpers are not asked
  EXPECT_EQ(env["GIT_CONFIG_KEY_4"], "credential.helper");
  for (const auto& [name, value] : spec.env) {
    EXPECT_EQ(value.value_or("").find("s3cret"), std::string::npos) << name;
  }
  // The helper as git runs it ("!" dropped, "get" and the request on its input).
  const std::string helper = env["GIT_CONFIG_VALUE_4"]->substr(1);
  struct Case {
    std::string request;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"protocol=https\nhost=example.com:8443\npath=r.git\n", "username=user\npassword=s3cret\n"},
      {"protocol=https\nhost=elsewhere.example\n", ""},
      {"protocol=http\nhost=example.com:8443\n", ""},
      {"protocol=https\nhost=example.com\n", ""},
  };
  for (const Case& c : cases) {
    ProcessSpec run{.program = "sh", .args = {"-c", helper + " \"$@\"", "helper", "get"},
                    .input = c.request, .descriptor3_input = spec.descriptor3_input};
    auto answered = run_process(run);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->out, c.answer) << c.request;
  }
}

}  // namespace
}  // namespace vantrel::git
