#pragma once
// The command interface as the desktop shell sees it: one host per process, which owns the
// runtime's pools, the application state and the event emitter, and answers each call once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::config {
class CredentialStore;
}

namespace vantrel::commands {

// ok: compact JSON text of the value ("null" for none); !ok: the error text.
struct CommandReply {
  bool ok;
  std::string body;
};
using ReplyFn = std::function<void(CommandReply)>;
using EmitFn = std::function<void(const std::string& event, const std::string& payload_json)>;

struct HostParts;

class CommandHost {  // owns the runtime pools, the AppState and the event emitter; one per process
 public:
  explicit CommandHost(EmitFn emit);
  // The same with another credential store than the desktop session's (tests).
  CommandHost(EmitFn emit, config::CredentialStore& secrets);
  ~CommandHost();  // stops the watcher and joins the pools
  CommandHost(const CommandHost&) = delete;
  CommandHost& operator=(const CommandHost&) = delete;

  // Never blocks the caller; `reply` is called exactly once, from any thread.
  void dispatch(std::string_view name, std::string_view args_json, ReplyFn reply);

  // For tests and the headless driver: the parts behind the host.
  HostParts& parts() { return *parts_; }

 private:
  std::unique_ptr<HostParts> parts_;
};

}  // namespace vantrel::commands
