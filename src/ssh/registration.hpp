#pragma once
// The program's SSH transport as libgit2 reaches it: registered for the scheme "ssh" (which
// serves connections made without settings of their own, with the default keys), and opened
// per operation with that operation's key and port.
#include <git2.h>

#include <optional>
#include <string_view>

#include "ssh/remote_ssh_settings.hpp"

namespace vantrel::ssh {

struct SessionTimings;

// Registers the program's SSH transport with libgit2 for the scheme "ssh" (libgit2 also hands
// it scp-like "user@host:path" URLs). Gives back libgit2's result code (0 on success).
// libgit2 must be initialised first. `timings`, when given (tests), must outlive the
// registration: every session of the transport uses them instead of the standard ones.
int register_ssh_transport(const SessionTimings* timings = nullptr);
// Takes the registration back: libgit2's own SSH back end serves "ssh" URLs again.
void unregister_ssh_transport();

// True when libgit2 hands `url` to the transport registered for "ssh": a URL that begins
// "ssh://" (in any case), or one with a colon and no "scheme://" of libgit2's own transports
// (the scp-like "user@host:path").
bool is_ssh_transport_url(std::string_view url);

// For a libgit2 transport callback: the program's SSH transport for `url` with `settings` (none:
// the default keys) when it is registered and `url` is one it serves; otherwise `*out` stays
// null and libgit2 picks the transport for the URL as it would without the callback. Gives
// libgit2's result code.
int open_ssh_transport_for(git_transport** out, git_remote* owner, std::string_view url,
                           const std::optional<RemoteSshSettings>& settings);

}  // namespace vantrel::ssh
