#include "git/remote/system_git.hpp"

#include <algorithm>

#include "git/remote/bounded_socket_stream.hpp"
#include "git/remote/percent_decoding.hpp"
#include "ssh/subtransport.hpp"
#include "util/shell_quote.hpp"
#include "util/small_file.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshCommandVariable = "GIT_SSH_COMMAND";

std::vector<std::string> standard_options(const ssh::OpenSshWaitBounds& bounds) {
  std::vector<std::string> options = ssh::openssh_host_key_options();
  for (std::string& option : ssh::openssh_own_connection_options()) options.push_back(std::move(option));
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

bool usable_key_file(const fs::path& path) {
  return check_small_file(path, bounds::kKeyFileBytes).has_value();
}

std::vector<std::string> without_key(const ssh::OpenSshWaitBounds& bounds) {
  // Not the keys of the passwd entry's home, which ssh would look for otherwise.
  std::vector<std::string> options = {"-o", "IdentityFile=none"};
  for (std::string& option : standard_options(bounds)) options.push_back(std::move(option));
  return options;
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
  const std::optional<uint16_t> port = settings ? settings->port : std::nullopt;
  const fs::path key = settings ? settings->private_key : ssh::choose_key_path(std::nullopt);
  if (usable_key_file(key)) return ssh_command_line(key, port, standard_options(bounds));
  return ssh_command_line(std::nullopt, port, without_key(bounds));
}

namespace {

// One more configuration entry given through GIT_CONFIG_COUNT, GIT_CONFIG_KEY_n and
// GIT_CONFIG_VALUE_n (read by git as if from the command line).
void add_git_config(ProcessSpec& spec, const std::string& key, const std::string& value) {
  auto count = std::find_if(spec.env.begin(), spec.env.end(),
                            [](const auto& entry) { return entry.first == "GIT_CONFIG_COUNT"; });
  if (count == spec.env.end()) count = spec.env.emplace(spec.env.end(), "GIT_CONFIG_COUNT", "0");
  const std::string index = count->second.value_or("0");
  count->second = std::to_string(std::stoul(index) + 1);
  spec.env.emplace_back("GIT_CONFIG_KEY_" + index, key);
  spec.env.emplace_back("GIT_CONFIG_VALUE_" + index, value);
}

}  // namespace

ProcessSpec git_command(const TransferBounds& transfer) {
  ProcessSpec spec;
  spec.program = "git";
  // An HTTP transfer slower than one byte a second for the silence bound ends, as the
  // program's own transport does (git's http.lowSpeedLimit and http.lowSpeedTime).
  const auto silence = std::chrono::ceil<std::chrono::seconds>(socket_stream_bounds().silence);
  spec.env = {{kSshCommandVariable, ssh_command_line(std::nullopt, std::nullopt)},
              {"GIT_TERMINAL_PROMPT", "0"},
              {"GIT_HTTP_LOW_SPEED_LIMIT", "1"},
              {"GIT_HTTP_LOW_SPEED_TIME", std::to_string(std::max<int64_t>(1, silence.count()))}};
  add_git_config(spec, "http.followRedirects", "initial");
  // No housekeeping after a fetch: git would run it detached, in a session of its own that
  // outlives the operation (and its bounds), where the built-in route runs none at all.
  add_git_config(spec, "maintenance.auto", "false");
  add_git_config(spec, "gc.auto", "0");
  spec.address_space = bounds::kChildAddressSpaceBytes;
  spec.watch = std::make_shared<TransferWatch>(transfer);
  return spec;
}

UrlCredential split_url_credential(std::string_view url) {
  UrlCredential split{std::string(url), {}, {}, std::nullopt};
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return split;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return split;
  const size_t authority_start = scheme_end + 3;
  const size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
  const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return split;
  const std::string_view user_info = authority.substr(0, at);
  const size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return split;  // a user name alone is no secret
  const std::string_view host = authority.substr(at + 1);
  split.url = std::string(url.substr(0, authority_start)) + std::string(host) +
              std::string(url.substr(authority_end));
  split.protocol = std::string(scheme);
  split.host = std::string(host);
  split.credential = "username=" + percent_decoded(user_info.substr(0, colon)) +
                     "\npassword=" + percent_decoded(user_info.substr(colon + 1)) + "\n";
  return split;
}

void give_url_credential(ProcessSpec& spec, const UrlCredential& split) {
  if (!split.credential) return;
  // The helper answers a "get" for the URL's protocol and host only, so a redirect to another
  // server never gets the credential; git's other helpers are dropped (the empty value) so
  // that none answers first with something else.
  const std::string helper =
      "!f() { test \"$1\" = get || exit 0; request=$(cat); "
      "printf '%s\\n' \"$request\" | grep -qxF -e " + shell_quote("protocol=" + split.protocol) +
      " && printf '%s\\n' \"$request\" | grep -qxF -e " + shell_quote("host=" + split.host) +
      " && cat <&3; }; f";
  add_git_config(spec, "credential.helper", "");
  add_git_config(spec, "credential.helper", helper);
  spec.descriptor3_input = *split.credential;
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

std::string child_failure(const ProcessOutput& run) {
  if (run.stopped) return "git was stopped: " + *run.stopped;
  return std::string(trim(lossy_utf8(run.err)));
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
