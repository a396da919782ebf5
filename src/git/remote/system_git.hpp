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
#include "util/transfer_watch.hpp"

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
// `bounds` on the waits. A key is named only when it is a regular file of at most
// bounds::kKeyFileBytes (looked at without blocking): a pipe or a device in its place would
// hold ssh for ever or fill its memory, so ssh then gets no key at all.
std::string fallback_ssh_command(const std::optional<ssh::RemoteSshSettings>& settings,
                                 const ssh::OpenSshWaitBounds& bounds = {});

// A prepared `git` child: program, GIT_SSH_COMMAND without key or port, GIT_TERMINAL_PROMPT=0,
// and an HTTP transfer that ends after the registered silence bound below one byte a second
// (GIT_HTTP_LOW_SPEED_LIMIT=1, GIT_HTTP_LOW_SPEED_TIME in whole seconds). Its HTTP connection
// is bounded by curl's own connect limit (git has no setting for it). Redirects are followed
// on the first request only (http.followRedirects=initial, given through GIT_CONFIG_*, as
// libgit2 does), and no housekeeping runs after a fetch (maintenance.auto=false, gc.auto=0):
// git would start it detached, out of reach of the operation's end. It runs with the child address-space limit and a watch of `transfer` on its
// progress, whose end kills it with everything it started.
// The caller adds its arguments and working folder, and may replace GIT_SSH_COMMAND.
ProcessSpec git_command(const TransferBounds& transfer = {});

// A clone URL split for the system git: the URL without "user:password@" (which `ps` would
// show for as long as git runs), and the credential it held, given to git through a helper
// that reads it from descriptor 3 and answers only for the URL's protocol and host.
struct UrlCredential {
  std::string url;
  std::string protocol;  // "https"
  std::string host;      // "example.com:8443", as git names it to a helper
  std::optional<std::string> credential;  // "username=…\npassword=…\n"
};
UrlCredential split_url_credential(std::string_view url);

// Makes `spec` (a prepared git child) take the credential of `split`, when there is one.
void give_url_credential(ProcessSpec& spec, const UrlCredential& split);

// Replaces the GIT_SSH_COMMAND of a prepared `git` child.
void set_git_ssh_command(ProcessSpec& spec, std::string value);

// The cause part of the runner's "Failed to start {program}: {cause}".
std::string start_failure_cause(const ProcessSpec& spec, const std::string& runner_error);

// What a failed `git` child says: why its watch stopped it, when it did ("git was stopped: less
// than 1 KiB moved in 60 s"), else its error output as UTF-8 and trimmed.
std::string child_failure(const ProcessOutput& run);

// True when a `git` that exited 0 still wrote a text that marks a failed SSH connection:
// "Permission denied", "Connection refused", "Could not resolve hostname" or "fatal:".
bool names_ssh_failure(std::string_view error_output);

// The answer when the built-in attempt and the system git have both failed: `label` (such as
// "Failed to fetch: ") with the built-in attempt's cause, then the system git's failure.
std::string both_failures(std::string_view label, std::string_view builtin_cause,
                          std::string_view fallback_failure);

}  // namespace vantrel::git
