#pragma once
// The system `git` that clone, fetch, push and the push check fall back to when libgit2
// fails. It never prompts: GIT_TERMINAL_PROMPT is 0, standard input is /dev/null and the
// child runs in a session of its own. Its SSH follows the program's host-key rule on the
// program's one store ($HOME/.ssh/known_hosts), logs in with the key the program's own
// transport would use, and gives up on a server that does not answer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/openssh_options.hpp"
#include "ssh/remote_ssh_settings.hpp"
#include "util/process.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The GIT_SSH_COMMAND value: "ssh" with the key (-i) and port (-p) when given, then
// `options` ("-o" pairs). Every path is quoted for the shell that git runs the value with, so
// no path can change the command. Without `options`: the host-key options and the standard
// wait bounds.
std::string ssh_command_line(const std::optional<std::filesystem::path>& key_path,
                             std::optional<uint16_t> port);
std::string ssh_command_line(const std::optional<std::filesystem::path>& key_path,
                             std::optional<uint16_t> port, const std::vector<std::string>& options);

// The GIT_SSH_COMMAND of a fallback `git`: the key and port of the remote's `settings`, or
// without settings the default key that the program's own transport uses (and no key at all
// when that file is missing, rather than whatever ssh finds elsewhere); the host-key options;
// `bounds` on the waits.
std::string fallback_ssh_command(const std::optional<ssh::RemoteSshSettings>& settings,
                                 const ssh::OpenSshWaitBounds& bounds = {});

// A prepared `git` child: program, GIT_SSH_COMMAND without key or port, GIT_TERMINAL_PROMPT=0,
// and an HTTP transfer that ends after the registered silence bound below one byte a second
// (GIT_HTTP_LOW_SPEED_LIMIT=1, GIT_HTTP_LOW_SPEED_TIME in whole seconds). Its HTTP connection
// is bounded by curl's own connect limit (git has no setting for it).
// The caller adds its arguments and working folder, and may replace GIT_SSH_COMMAND.
ProcessSpec git_command();

// Replaces the GIT_SSH_COMMAND of a prepared `git` child.
void set_git_ssh_command(ProcessSpec& spec, std::string value);

// The cause part of the runner's "Failed to start {program}: {cause}".
std::string start_failure_cause(const ProcessSpec& spec, const std::string& runner_error);

// True when a `git` that exited 0 still wrote a text that marks a failed SSH connection:
// "Permission denied", "Connection refused", "Could not resolve hostname" or "fatal:".
bool names_ssh_failure(std::string_view error_output);

// The answer when the built-in attempt and the system git have both failed: `label` (such as
// "Failed to fetch: ") with the built-in attempt's cause, then the system git's failure.
std::string both_failures(std::string_view label, std::string_view builtin_cause,
                          std::string_view fallback_failure);

}  // namespace vantrel::git
