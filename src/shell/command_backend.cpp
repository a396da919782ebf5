/*
 * Adapts the command core to the CommandBackend interface, choosing one of two CoreBackend classes
 * at compile time by whether the command host's header can be found. With it, calls, replies and
 * events are passed through; without it, each dispatch is answered at once with an error.
 */
#include "shell/command_backend.hpp"

#if __has_include("commands/command_host.hpp")
#include "commands/command_host.hpp"
#define VANTREL_SHELL_HAS_COMMAND_HOST 1
#endif

namespace vantrel::shell {
namespace {

#ifdef VANTREL_SHELL_HAS_COMMAND_HOST
class CoreBackend final : public CommandBackend {
 public:
  explicit CoreBackend(EventSink events)
      : host_([events = std::move(events)](const std::string& event, const std::string& payload) {
          events(event, payload);
        }) {}

  void dispatch(std::string_view name, std::string_view args_json, ReplyFn reply) override {
    // The reply function moves into the callback, which may therefore outlive this call.
    host_.dispatch(name, args_json, [reply = std::move(reply)](commands::CommandReply answer) {
      reply(Reply{answer.ok, std::move(answer.body)});
    });
  }

 private:
  commands::CommandHost host_;
};
#else
// Until the command core is part of the build, every name is unknown to it.
class CoreBackend final : public CommandBackend {
 public:
  // The sink is dropped, so this variant emits no events.
  explicit CoreBackend(EventSink) {}
  void dispatch(std::string_view name, std::string_view, ReplyFn reply) override {
    reply(Reply{false, "Command " + std::string(name) + " not found"});
  }
};
#endif

}  // namespace

std::unique_ptr<CommandBackend> make_core_backend(EventSink events) {
  return std::make_unique<CoreBackend>(std::move(events));
}

}  // namespace vantrel::shell
