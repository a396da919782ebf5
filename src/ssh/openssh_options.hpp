#pragma once
// The options every system `ssh` child of the program gets (the fallback git's and the
// deployment's): the program's one host-key store under its rule, a connection of its own,
// and a bound on every wait on the server.
#include <chrono>
#include <string>
#include <vector>

#include "util/wait_bounds.hpp"

namespace vantrel::ssh {

struct OpenSshWaitBounds {
  // The TCP connection, the version exchange and the key exchange (ConnectTimeout).
  std::chrono::seconds connect = bounds::kSshConnect;
  // A server gone silent: asked after `probe_interval`, given up after `probes` unanswered
  // asks (ServerAliveInterval, ServerAliveCountMax).
  std::chrono::seconds probe_interval = bounds::kSshSilenceProbeInterval;
  int probes = bounds::kSshSilenceProbes;
};

// "-o" and its value, in pairs: StrictHostKeyChecking=accept-new and UserKnownHostsFile
// naming $HOME/.ssh/known_hosts. With them ssh records a new host's key, asks a known host
// for a recorded key type first, and refuses a known host whose key is not recorded, whatever
// its type ("REMOTE HOST IDENTIFICATION HAS CHANGED").
std::vector<std::string> openssh_host_key_options();

// "-o" pairs for ControlMaster=no and ControlPath=none: the child makes a connection of its
// own and shares none, so that no master connection (ControlPersist in the user's ssh
// configuration) is left running, and talking to the server, once the operation has ended.
std::vector<std::string> openssh_own_connection_options();

// "-o" pairs for ConnectTimeout, ServerAliveInterval and ServerAliveCountMax.
std::vector<std::string> openssh_wait_options(const OpenSshWaitBounds& bounds);

}  // namespace vantrel::ssh
