#pragma once
// Reading an SSH remote URL ("ssh://[user@]host[:port][/path]" or scp-like "user@host:path")
// into the target of one connection, and the remote command that the session runs there.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::ssh {

struct SshTarget {
  std::string user;
  std::string host;
  uint16_t port = 22;
  std::string path;

  bool operator==(const SshTarget&) const = default;
};

// `configured_port`, when given, takes the place of the URL's port (a port written in the URL
// must still be valid).
Result<SshTarget> parse_ssh_url(std::string_view url, std::optional<uint16_t> configured_port);

// `path` quoted for a POSIX shell: between single quotes, each quote inside written as '\''.
std::string shell_quote(std::string_view path);

// "git-upload-pack '/team/repo.git'".
std::string remote_command(std::string_view service, std::string_view path);

}  // namespace vantrel::ssh
