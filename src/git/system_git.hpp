#pragma once
// The system `git` that clone, fetch, push and the push check fall back to when libgit2
// fails. It never prompts: GIT_TERMINAL_PROMPT is 0, standard input is /dev/null and the
// child runs in a session of its own. Its SSH accepts a new host's key and refuses a changed
// one, recording keys in $HOME/.ssh/known_hosts like every other connection of the program.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/process.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The GIT_SSH_COMMAND value: "ssh" with the key (-i) and port (-p) when given, and the
// host-key options. The key path and the known-hosts path are quoted for the shell that git
// runs the value with, so no path can change the command.
std::string ssh_command_line(const std::optional<std::filesystem::path>& key_path,
                             std::optional<uint16_t> port);

// A prepared `git` child: program, GIT_SSH_COMMAND without key or port, GIT_TERMINAL_PROMPT=0.
// The caller adds its arguments and working folder, and may replace GIT_SSH_COMMAND.
ProcessSpec git_command();

// Replaces the GIT_SSH_COMMAND of a prepared `git` child.
void set_git_ssh_command(ProcessSpec& spec, std::string value);

// The cause part of the runner's "Failed to start {program}: {cause}".
std::string start_failure_cause(const ProcessSpec& spec, const std::string& runner_error);

// True when a `git` that exited 0 still wrote a text that marks a failed SSH connection:
// "Permission denied", "Connection refused", "Could not resolve hostname" or "fatal:".
bool names_ssh_failure(std::string_view error_output);

}  // namespace vantrel::git
