#pragma once
// Routes every call from the page: a platform command ("plugin:…") is checked against the
// window's permission table and, when allowed, run by the shell; any other name goes to
// the command core, which needs no grant.
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/command_backend.hpp"
#include "shell/event_listeners.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/permissions.hpp"

namespace vantrel::shell {

class CommandRouter {
 public:
  CommandRouter(const AppContext& context, CommandBackend& core, NativeDialogs& dialogs,
                EventListeners& listeners)
      : context_(context), core_(core), dialogs_(dialogs), listeners_(listeners) {}

  // Answers exactly once through `reply`. Platform commands answer on the calling thread
  // (dialogs when they close); core commands from wherever the core replies.
  void call(const CallOrigin& origin, std::string_view command, std::string_view args_json,
            ReplyFn reply);

 private:
  void run_platform(const std::string& command, std::string_view args_json, ReplyFn reply);

  const AppContext& context_;
  CommandBackend& core_;
  NativeDialogs& dialogs_;
  EventListeners& listeners_;
};

}  // namespace vantrel::shell
