/*
 * Connects libgit2's C callbacks to the program's choice of transport, SSH credentials and host
 * key check. RemoteCallbacks owns one CallbackState and hands its address to libgit2 as the
 * payload, through which the callbacks share the URL, the settings and what has been offered
 * already. libgit2 first asks open_transport for a connection, then for certificate checks and
 * credentials as the transport needs them, and after a push for each reference's result.
 */
#include "git/remote/remote_callbacks.hpp"

#include <charconv>
#include <utility>

#include "util/folders.hpp"
#include "git/lg2/handles.hpp"
#include "git/remote/path_transport.hpp"
#include "git/remote/remote_settings.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/registration.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// The error_code form does not throw for a failed lookup, which would otherwise unwind through
// libgit2's C code; such a path counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// The key file to offer: the remote's own key, then the two default names.
std::optional<fs::path> key_file_to_offer(const std::optional<ssh::RemoteSshSettings>& settings) {
  // A configured key that is not on disk is passed over, and the default names are tried.
  if (settings && entry_exists(settings->private_key)) return settings->private_key;
  const fs::path folder = ssh_dir();
  for (const char* name : {"id_ed25519", "id_rsa"}) {
    if (entry_exists(folder / name)) return folder / name;
  }
  return std::nullopt;
}

// Sets the message before returning GIT_EAUTH, so the error shown says that the server turned the
// offer down.
int refuse_second_offer(const char* what) {
  git_error_set_str(GIT_ERROR_SSH,
                    (std::string("the server refused the offered ") + what).c_str());
  return GIT_EAUTH;
}

int on_push_update_reference(const char* refname, const char* status, void* payload) {
  auto* state = static_cast<CallbackState*>(payload);
  // A null status means that the server accepted the reference. Refusals are only passed on, and 0
  // is returned for them too, so the caller has to look at what its callback stored.
  if (status != nullptr && state->on_refused_reference) {
    state->on_refused_reference(refname != nullptr ? refname : "", status);
  }
  return 0;
}

// The OpenSSH name of a host key type that libssh2 reports.
std::optional<std::string_view> ssh_key_type_name(git_cert_ssh_raw_type_t type) {
  switch (type) {
    case GIT_CERT_SSH_RAW_TYPE_RSA: return "ssh-rsa";
    case GIT_CERT_SSH_RAW_TYPE_DSS: return "ssh-dss";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_256: return "ecdsa-sha2-nistp256";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_384: return "ecdsa-sha2-nistp384";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_521: return "ecdsa-sha2-nistp521";
    case GIT_CERT_SSH_RAW_TYPE_KEY_ED25519: return "ssh-ed25519";
    // Without a name the key cannot be looked up, and check_ssh_host_key refuses it.
    default: return std::nullopt;
  }
}

int refuse_host_key(const std::string& text) {
  git_error_set_str(GIT_ERROR_SSH, text.c_str());
  return GIT_ECERTIFICATE;
}

int check_ssh_host_key(const git_cert_hostkey& key, const char* host, const CallbackState& state) {
  const std::string host_text = host != nullptr ? host : "";
  const auto type_name = ssh_key_type_name(key.raw_type);
  // The raw key is needed for the comparison, not just a hash of it, so its flag is tested before
  // `hostkey` is used.
  if ((key.type & GIT_CERT_SSH_RAW) == 0 || key.hostkey == nullptr || !type_name) {
    return refuse_host_key("Host key of " + host_text + " cannot be checked");
  }
  const uint16_t port = ssh_port_of_url(state.url);
  const auto known_hosts = ssh::default_known_hosts_file();
  auto verdict = ssh::check_host_key(known_hosts, host_text, port, *type_name,
                                     std::string_view(key.hostkey, key.hostkey_len));
  if (!verdict) return refuse_host_key(verdict.error());
  if (*verdict == ssh::HostKeyVerdict::Changed) {
    return refuse_host_key(ssh::changed_host_key_text(host_text, port, known_hosts));
  }
  return 0;
}

}  // namespace

// The state is held on the heap, so the payload pointer does not depend on where this object lies.
// It must live as long as libgit2 may call back.
RemoteCallbacks::RemoteCallbacks(std::string url, git_direction direction,
                                 std::optional<ssh::RemoteSshSettings> ssh_settings,
                                 Credentials credentials)
    : state_(std::make_unique<CallbackState>()) {
  state_->url = std::move(url);
  state_->direction = direction;
  state_->ssh_settings = std::move(ssh_settings);
  git_remote_init_callbacks(&callbacks_, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks_.transport = open_transport;
  if (credentials == Credentials::Offered) callbacks_.credentials = ssh_credentials;
  callbacks_.certificate_check = check_remote_certificate;
  callbacks_.push_update_reference = on_push_update_reference;
  callbacks_.payload = state_.get();
}

int open_transport(git_transport** out, git_remote* owner, void* payload) {
  const auto* state = static_cast<const CallbackState*>(payload);
  // A push may have a URL of its own; git_remote_pushurl gives null when none is set, and the
  // ordinary URL is used.
  const char* push_url =
      state->direction == GIT_DIRECTION_PUSH ? git_remote_pushurl(owner) : nullptr;
  const char* url = push_url != nullptr ? push_url : git_remote_url(owner);
  const std::string_view text = url != nullptr ? url : "";
  if (state->paths_served_by_git) {
    const int code = open_path_transport_for(out, owner, text, state->direction, state->pushed_ref);
    // Code 0 with a null `*out` means that the path transport stepped aside, so the SSH transport
    // is asked next.
    if (code != 0 || *out != nullptr) return code;
  }
  return ssh::open_ssh_transport_for(out, owner, text, state->ssh_settings);
}

int ssh_credentials(git_credential** out, const char*, const char* username_from_url,
                    unsigned int allowed_types, void* payload) {
  auto* state = static_cast<CallbackState*>(payload);
  if ((allowed_types & GIT_CREDENTIAL_SSH_KEY) == 0) {
    // libgit2 asks again after a rejected credential. The exchange marks the first offer and turns
    // the second request into an error, where the same offer would otherwise repeat without end.
    if (std::exchange(state->default_offered, true)) return refuse_second_offer("credentials");
    return git_credential_default_new(out);
  }
  if (std::exchange(state->ssh_key_offered, true)) return refuse_second_offer("SSH key");
  // Falls back to "git", the usual account on Git servers, when the URL names no user.
  const std::string user =
      (username_from_url != nullptr && *username_from_url != '\0') ? username_from_url : "git";
  if (auto key = key_file_to_offer(state->ssh_settings)) {
    return git_credential_ssh_key_new(out, user.c_str(), nullptr, key->c_str(), nullptr);
  }
  // With no key file found, the running SSH agent is asked for one.
  return git_credential_ssh_key_from_agent(out, user.c_str());
}

int check_remote_certificate(git_cert* cert, int, const char* host, void* payload) {
  // GIT_PASSTHROUGH leaves the decision on other certificates, such as those of HTTPS, to libgit2.
  // The type test must come first, as the cast below is valid only for a host key.
  if (cert == nullptr || cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) return GIT_PASSTHROUGH;
  return check_ssh_host_key(*reinterpret_cast<const git_cert_hostkey*>(cert), host,
                            *static_cast<const CallbackState*>(payload));
}

uint16_t ssh_port_of_url(std::string_view url) {
  constexpr uint16_t kDefaultPort = 22;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return kDefaultPort;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('/'));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  const size_t colon = rest.rfind(':');
  // An address such as "[::1]" has colons but no port when it ends with the bracket.
  if (colon == std::string_view::npos || rest.ends_with(']')) return kDefaultPort;
  uint16_t port = 0;
  const std::string_view digits = rest.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The digits must fill the whole rest and fit 16 bits: "22x", "70000" and an empty port all give
  // 22.
  if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultPort;
  return port;
}

}  // namespace vantrel::git
