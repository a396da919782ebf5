#pragma once
// What a CommandHost owns, in the order it is built: the application handle, the state, and
// the runtime (stopped first, so no task outlives the state it uses).
#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "commands/call.hpp"
#include "commands/command_host.hpp"
#include "commands/runtime.hpp"

namespace vantrel::commands {

// The most threads the blocking pool starts; each long operation holds one while it runs.
inline constexpr std::size_t kBlockingThreads = 512;

struct HostParts {
  HostParts(EmitFn emit, config::CredentialStore& secrets);
  ~HostParts();

  Services services();

  config::CredentialStore& secrets;
  AppHandle app;
  AppState state;
  Runtime runtime;
};

}  // namespace vantrel::commands
