#pragma once
// The callbacks that libgit2 calls while it talks to a server: the program's SSH transport
// with the remote's key and port, the SSH key it offers (credentials) and the decision on the
// server's certificate or host key.
#include <git2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ssh/remote_ssh_settings.hpp"

namespace vantrel::git {

// What the callbacks of one connection share.
struct CallbackState {
  // The remote URL; the host-key check takes the port from it.
  std::string url;
  // Which of the remote's URLs libgit2 connects to: the push URL, when there is one, for a push.
  git_direction direction = GIT_DIRECTION_FETCH;
  // The key and port that the remote's provider names: the program's SSH transport logs in
  // with them, and the credentials callback tries the key before the default keys.
  std::optional<ssh::RemoteSshSettings> ssh_settings;
  // A remote reached by a path goes through the program's transport for paths (see
  // path_transport.hpp) rather than libgit2's own local one.
  bool paths_served_by_git = true;
  // The one reference a push updates ("refs/heads/main"); empty for any other connection.
  std::string pushed_ref;
  // libgit2's SSH back end asks again after every refusal: one key offer per connection.
  bool ssh_key_offered = false;
  bool default_offered = false;
  // Called for every reference that the server refused on a push: name and status text.
  std::function<void(const std::string&, const std::string&)> on_refused_reference;
};

// The callback set for one libgit2 connection, owning the state its callbacks point at.
class RemoteCallbacks {
 public:
  enum class Credentials { Offered, None };
  RemoteCallbacks(std::string url, git_direction direction,
                  std::optional<ssh::RemoteSshSettings> ssh_settings, Credentials credentials);

  const git_remote_callbacks& get() const { return callbacks_; }
  CallbackState& state() { return *state_; }

 private:
  std::unique_ptr<CallbackState> state_;
  git_remote_callbacks callbacks_;
};

// libgit2's transport callback: the program's transport for a remote reached by a path where
// it serves it, the program's SSH transport with the state's settings for a URL that the
// transport registered for "ssh" would serve; libgit2's own choice otherwise.
int open_transport(git_transport** out, git_remote* owner, void* state);

// libgit2's credentials callback. Without the SSH-key type allowed it answers the default
// credential; otherwise the user from the URL (else "git") with the first existing key of:
// the state's key, ~/.ssh/id_ed25519, ~/.ssh/id_rsa; with none of them, the SSH agent.
// A second request of the same kind on one connection means the server refused the first
// answer, and fails the connection.
int ssh_credentials(git_credential** out, const char* url, const char* username_from_url,
                    unsigned int allowed_types, void* state);

// libgit2's certificate callback. TLS certificates are left to libgit2's own checks; an SSH
// host key is accepted and recorded in ~/.ssh/known_hosts on first contact, accepted when it
// matches the recorded key, and refused when it differs.
int check_remote_certificate(git_cert* cert, int valid, const char* host, void* state);

// The port a remote URL connects to: the one in an "ssh://host:port/" URL, else 22.
uint16_t ssh_port_of_url(std::string_view url);

}  // namespace vantrel::git
