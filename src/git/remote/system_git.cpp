#include "git/remote/system_git.hpp"

#include <algorithm>

#include "git/remote/bounded_socket_stream.hpp"
#include "ssh/subtransport.hpp"
#include "util/shell_quote.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshCommandVariable = "GIT_SSH_COMMAND";

std::vector<std::string> standard_options(const ssh::OpenSshWaitBounds& bounds) {
  std::vector<std::string> options = ssh::openssh_host_key_options();
  for (std::string& option : ssh::openssh_wait_options(bounds)) options.push_back(std::move(option));
  return options;
}

// `text` as one word for the shell: bare when it holds only characters the shell takes
// literally, else quoted.
std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-=.,:/+") == std::string::npos;
  return plain ? text : shell_quote(text);
}

bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

}  // namespace

std::string ssh_command_line(const std::optional<fs::path>& key_path,
                             std::optional<uint16_t> port) {
  return ssh_command_line(key_path, port, standard_options({}));
}

std::string ssh_command_line(const std::optional<fs::path>& key_path, std::optional<uint16_t> port,
                             const std::vector<std::string>& options) {
  std::string line = "\"ssh\"";
  if (key_path) line += " -i " + shell_quote(key_path->native());
  if (port) line += " -p " + std::to_string(*port);
  for (const std::string& option : options) line += " " + shell_word(option);
  return line;
}

std::string fallback_ssh_command(const std::optional<ssh::RemoteSshSettings>& settings,
                                 const ssh::OpenSshWaitBounds& bounds) {
  if (settings) return ssh_command_line(settings->private_key, settings->port, standard_options(bounds));
  const fs::path home_key = ssh::choose_key_path(std::nullopt);
  if (entry_exists(home_key)) return ssh_command_line(home_key, std::nullopt, standard_options(bounds));
  // Not the keys of the passwd entry's home, which ssh would look for otherwise.
  std::vector<std::string> options = {"-o", "IdentityFile=none"};
  for (std::string& option : standard_options(bounds)) options.push_back(std::move(option));
  return ssh_command_line(std::nullopt, std::nullopt, options);
}

ProcessSpec git_command() {
  ProcessSpec spec;
  spec.program = "git";
  // An HTTP transfer slower than one byte a second for the silence bound ends, as the
  // program's own transport does (git's http.lowSpeedLimit and http.lowSpeedTime).
  const auto silence = std::chrono::ceil<std::chrono::seconds>(socket_stream_bounds().silence);
  spec.env = {{kSshCommandVariable, ssh_command_line(std::nullopt, std::nullopt)},
              {"GIT_TERMINAL_PROMPT", "0"},
              {"GIT_HTTP_LOW_SPEED_LIMIT", "1"},
              {"GIT_HTTP_LOW_SPEED_TIME", std::to_string(std::max<int64_t>(1, silence.count()))}};
  return spec;
}

void set_git_ssh_command(ProcessSpec& spec, std::string value) {
  for (auto& [name, current] : spec.env) {
    if (name == kSshCommandVariable) {
      current = std::move(value);
      return;
    }
  }
  spec.env.emplace_back(kSshCommandVariable, std::move(value));
}

std::string start_failure_cause(const ProcessSpec& spec, const std::string& runner_error) {
  return vantrel::start_failure_cause(runner_error, spec.program);
}

bool names_ssh_failure(std::string_view error_output) {
  for (std::string_view marker :
       {"Permission denied", "Connection refused", "Could not resolve hostname", "fatal:"}) {
    if (error_output.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::string both_failures(std::string_view label, std::string_view builtin_cause,
                          std::string_view fallback_failure) {
  return std::string(label) + std::string(builtin_cause) +
         "\nThe system git fallback also failed: " + std::string(fallback_failure);
}

}  // namespace vantrel::git
