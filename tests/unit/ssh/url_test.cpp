#include "ssh/url.hpp"

#include <gtest/gtest.h>

namespace vantrel::ssh {
namespace {

struct Parsed {
  const char* url;
  // Empty means that no port is configured. A configured port wins over the one in the URL: ":22"
  // with 2200 gives 2200.
  std::optional<uint16_t> configured_port;
  // The path here starts with "/": a URL without one gives "/", and the scp-like form gets a slash
  // put in front, so "/abs/path.git" becomes "//abs/path.git".
  SshTarget expected;
};

TEST(ParseSshUrl, ReadsBothForms) {
  const std::vector<Parsed> cases = {
      {"git@server:team/repo.git", {}, {"git", "server", 22, "/team/repo.git"}},
      {"git@server:team/repo.git", 2200, {"git", "server", 2200, "/team/repo.git"}},
      {"git@server:x", 2200, {"git", "server", 2200, "/x"}},
      {"ssh://server/repo.git", {}, {"git", "server", 22, "/repo.git"}},
      {"ssh://u@server:2222", {}, {"u", "server", 2222, "/"}},
      {"ssh://u@server:+22/x", {}, {"u", "server", 22, "/x"}},
      {"ssh://u@server:0/x", {}, {"u", "server", 0, "/x"}},
      {"ssh://u@server:22/x", 2200, {"u", "server", 2200, "/x"}},
      {"ssh://u@server:65535/x", {}, {"u", "server", 65535, "/x"}},
      // The first "@" splits off the user wherever it stands.
      {"ssh://server/team@repo", {}, {"server/team", "repo", 22, "/"}},
      // Only lower-case "ssh://" is the URL form; the rest is read as scp-like.
      {"SSH://git@server:22/x", {}, {"SSH://git", "server", 22, "/22/x"}},
      {"u@host:/abs/path.git", {}, {"u", "host", 22, "//abs/path.git"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_ssh_url(c.url, c.configured_port);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.url;
  }
}

TEST(ParseSshUrl, RefusesWithTheWholeUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ssh://u@server:/x", "Invalid port in URL: "},
      {"ssh://u@server:-1/x", "Invalid port in URL: "},
      {"ssh://u@server:65536/x", "Invalid port in URL: "},
      {"ssh://u@server:22a/x", "Invalid port in URL: "},
      {"ssh://u@server:22:33/x", "Invalid port in URL: "},
      {"ssh://u@server:++22/x", "Invalid port in URL: "},
      {"ssh://u@server: 22/x", "Invalid port in URL: "},
      {"ssh://git@[::1]:22/x", "Invalid port in URL: "},
      {"server:repo.git", "Not an SSH URL: "},
      {"git@server", "Cannot parse SCP-style URL: "},
      {"server:repo.git@", "Cannot parse SCP-style URL: "},
      {"SSH://git@server/x", "Cannot parse SCP-style URL: "},
  };
  for (const auto& [url, prefix] : cases) {
    // A configured port must not rescue a URL whose own port is malformed, so each refusal is
    // checked with and without one.
    for (std::optional<uint16_t> port : {std::optional<uint16_t>{}, std::optional<uint16_t>{2200}}) {
      auto parsed = parse_ssh_url(url, port);
      ASSERT_FALSE(parsed) << url;
      EXPECT_EQ(parsed.error(), prefix + url);
    }
  }
}

TEST(RemoteCommand, QuotesThePathAsOneShellWord) {
  EXPECT_EQ(remote_command("git-upload-pack", "/team/repo.git"),
            "git-upload-pack '/team/repo.git'");
  // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  EXPECT_EQ(remote_command("git-receive-pack", "/it's.git"), "git-receive-pack '/it'\\''s.git'");
  EXPECT_EQ(shell_quote("/a b/$(rm -rf x);`y`\"z\""), "'/a b/$(rm -rf x);`y`\"z\"'");
  EXPECT_EQ(shell_quote("''"), "''\\'''\\'''");
}

}  // namespace
}  // namespace vantrel::ssh
