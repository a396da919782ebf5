#pragma once
// What the remote commands (clone, fetch, push, sync) hand the engine from the configuration.
#include "git/remote/remote_settings.hpp"

namespace vantrel::commands {

// The providers' SSH key choices as config.json holds them now. Read afresh for each remote
// operation, so a provider changed a moment ago counts for the next one; a missing or
// unreadable file gives no providers. No credential store is touched.
git::RemoteSettings current_remote_settings();

}  // namespace vantrel::commands
