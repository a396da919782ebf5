/*
 * Prepares the `git` child process and interprets its failures. git_command fills in the
 * environment with an SSH command that has no key or port; a caller that needs either builds one
 * with ssh_command_line and puts it in with set_git_ssh_command.
 */
#include "git/system_git.hpp"

#include "app/folders.hpp"
#include "util/shell_quote.hpp"

namespace vantrel::git {
namespace {

constexpr const char* kSshCommandVariable = "GIT_SSH_COMMAND";


}  // namespace

std::string ssh_command_line(const std::optional<std::filesystem::path>& key_path,
                             std::optional<uint16_t> port) {
  std::string line = "\"ssh\"";
  if (key_path) line += " -i " + shell_quote(key_path->native());
  if (port) line += " -p " + std::to_string(*port);
  line += " -o StrictHostKeyChecking=accept-new";
  line += " -o UserKnownHostsFile=" + shell_quote((ssh_dir() / "known_hosts").native());
  return line;
}

ProcessSpec git_command() {
  ProcessSpec spec;
  spec.program = "git";
  spec.env = {{kSshCommandVariable, ssh_command_line(std::nullopt, std::nullopt)},
              {"GIT_TERMINAL_PROMPT", "0"}};
  return spec;
}

void set_git_ssh_command(ProcessSpec& spec, std::string value) {
  // The value is overwritten in place so that the variable stands in the list once; it is appended
  // only when the spec lacks it.
  for (auto& [name, current] : spec.env) {
    if (name == kSshCommandVariable) {
      current = std::move(value);
      return;
    }
  }
  spec.env.emplace_back(kSshCommandVariable, std::move(value));
}

std::string start_failure_cause(const ProcessSpec& spec, const std::string& runner_error) {
  // The namespace must be spelled out: this function's own name hides the outer one.
  return vantrel::start_failure_cause(runner_error, spec.program);
}

bool names_ssh_failure(std::string_view error_output) {
  for (std::string_view marker :
       {"Permission denied", "Connection refused", "Could not resolve hostname", "fatal:"}) {
    if (error_output.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace vantrel::git
