/*
 * Keeps the state, the application handle and the runtime in one HostParts object and lends them
 * to commands by reference through Services. A call goes from dispatch to dispatch_command, which
 * tells whether a command took it; an unknown name is answered at once on the caller's thread.
 */
#include "commands/command_host.hpp"

#include <algorithm>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/host_parts.hpp"
#include "config/libsecret_credential_store.hpp"

namespace vantrel::commands {
namespace {

std::size_t worker_count() {
  // hardware_concurrency may return 0 when the number is unknown, which gives 2 workers here; 8
  // stays 8.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

HostParts::HostParts(EmitFn emit, config::CredentialStore& store)
    : secrets(store),
      app(make_app_handle(std::move(emit))),
      runtime(worker_count(), kBlockingThreads) {}

HostParts::~HostParts() {
  state.stop_watcher();
  // Comes before the shutdown so that work waiting for a repository lock is dropped and does not
  // hold up the pools.
  state.close_repository_locks();
  runtime.shutdown();
}

Services HostParts::services() { return Services{state, app, runtime, secrets}; }

CommandHost::CommandHost(EmitFn emit)
    : CommandHost(std::move(emit), config::libsecret_credential_store()) {}

CommandHost::CommandHost(EmitFn emit, config::CredentialStore& secrets)
    : parts_(std::make_unique<HostParts>(std::move(emit), secrets)) {}

// Defined here because unique_ptr needs the complete HostParts to delete it, and the header only
// declares it.
CommandHost::~CommandHost() = default;

void CommandHost::dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) {
  // The reply is moved into the task only on a match, so it is still ours otherwise.
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  // The closure shares the reply, so the next line can still call it when no command took the
  // call.
  const bool taken = dispatch_command(parts_->services(), name, args_json,
                                      [shared_reply](CommandReply r) { (*shared_reply)(std::move(r)); });
  if (!taken && *shared_reply) (*shared_reply)({false, command_not_found_text(name)});
}

}  // namespace vantrel::commands
