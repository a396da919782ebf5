#include "ssh/openssh_options.hpp"

#include "ssh/known_hosts.hpp"

namespace vantrel::ssh {
namespace {

// A path as one value of ssh's own option parser: in double quotes with '"' and '\' escaped,
// and '%' doubled so that ssh expands no token in it.
std::string openssh_path_value(const std::string& path) {
  std::string value = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value + "\"";
}

}  // namespace

std::vector<std::string> openssh_host_key_options() {
  return {"-o", "StrictHostKeyChecking=accept-new", "-o",
          "UserKnownHostsFile=" + openssh_path_value(default_known_hosts_file().string())};
}

std::vector<std::string> openssh_own_connection_options() {
  return {"-o", "ControlMaster=no", "-o", "ControlPath=none"};
}

std::vector<std::string> openssh_wait_options(const OpenSshWaitBounds& bounds) {
  return {"-o", "ConnectTimeout=" + std::to_string(bounds.connect.count()),
          "-o", "ServerAliveInterval=" + std::to_string(bounds.probe_interval.count()),
          "-o", "ServerAliveCountMax=" + std::to_string(bounds.probes)};
}

}  // namespace vantrel::ssh
