#include "ssh/url.hpp"

#include <fmt/format.h>

namespace vantrel::ssh {
namespace {

// Decimal 0..65535 with at most one leading '+'.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
    // Checked after each digit, so `value` stays at or below 655359 and cannot wrap, however long
    // the text.
    if (value > 65535) return std::nullopt;
  }
  return uint16_t(value);
}

Result<SshTarget> parse_ssh_form(std::string_view url, std::optional<uint16_t> configured_port) {
  std::string_view rest = url.substr(6);
  SshTarget target;
  std::string_view remainder = rest;
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    target.user = std::string(rest.substr(0, at));
    remainder = rest.substr(at + 1);
  } else {
    target.user = "git";
  }
  std::string_view host_part = remainder;
  if (size_t slash = remainder.find('/'); slash != std::string_view::npos) {
    target.path = std::string(remainder.substr(slash));
    host_part = remainder.substr(0, slash);
  } else {
    target.path = "/";
  }
  uint16_t url_port = 22;
  if (size_t colon = host_part.find(':'); colon != std::string_view::npos) {
    target.host = std::string(host_part.substr(0, colon));
    // A malformed or empty port fails even when a configured port would replace it.
    auto port = parse_port(host_part.substr(colon + 1));
    if (!port) return fail(fmt::format("Invalid port in URL: {}", url));
    url_port = *port;
  } else {
    target.host = std::string(host_part);
  }
  target.port = configured_port.value_or(url_port);
  return target;
}

Result<SshTarget> parse_scp_form(std::string_view url, std::optional<uint16_t> configured_port) {
  size_t at = url.find('@');
  // The user is required here; only the URL form falls back to "git".
  if (at == std::string_view::npos) return fail(fmt::format("Not an SSH URL: {}", url));
  std::string_view after = url.substr(at + 1);
  size_t colon = after.find(':');
  if (colon == std::string_view::npos) {
    return fail(fmt::format("Cannot parse SCP-style URL: {}", url));
  }
  SshTarget target;
  target.user = std::string(url.substr(0, at));
  target.host = std::string(after.substr(0, colon));
  // Text after the colon is all path: "me@host:2222/a" gives "/2222/a" and port 22 unless
  // configured.
  target.path = "/" + std::string(after.substr(colon + 1));
  target.port = configured_port.value_or(22);
  return target;
}

}  // namespace

Result<SshTarget> parse_ssh_url(std::string_view url, std::optional<uint16_t> configured_port) {
  if (url.size() >= 6 && url.starts_with("ssh://")) return parse_ssh_form(url, configured_port);
  return parse_scp_form(url, configured_port);
}

std::string shell_quote(std::string_view path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Only the path is quoted; `service` goes in as it stands and must be a plain word.
std::string remote_command(std::string_view service, std::string_view path) {
  return fmt::format("{} {}", service, shell_quote(path));
}

}  // namespace vantrel::ssh
