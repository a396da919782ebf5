#pragma once
// The program's SSH transport for libgit2: the factory registered for "ssh", the smart
// subtransport that turns one libgit2 connection into one SSH session, and the choice of key
// and target for it.
#include <git2.h>
#include <git2/sys/transport.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "ssh/remote_ssh_settings.hpp"
#include "ssh/session_task.hpp"

namespace vantrel::ssh {

// The libgit2 transport callback registered for "ssh": connections with the default keys.
// `param`, when not null, points to the SessionTimings that the sessions of this transport
// use; null gives the standard timings.
int ssh_transport_factory(git_transport** out, git_remote* owner, void* param);

// A transport for one libgit2 connection whose session logs in with the key and port of
// `settings` (none: the default keys). Gives libgit2's result code.
int new_ssh_transport(git_transport** out, git_remote* owner,
                      const std::optional<RemoteSshSettings>& settings, SessionTimings timings);

// A new subtransport with the given settings, owned by the caller until handed to libgit2
// (it is freed through its `free`).
git_smart_subtransport* new_ssh_subtransport(std::optional<std::filesystem::path> key_path,
                                             std::optional<uint16_t> port,
                                             SessionTimings timings);

// The key for a connection: the configured one, else ~/.ssh/id_ed25519 when it exists, else
// ~/.ssh/id_rsa (whether it exists or not: a missing key fails in the session).
std::filesystem::path choose_key_path(const std::optional<std::filesystem::path>& configured);

}  // namespace vantrel::ssh
