#include "commands/dispatch.hpp"

#include "commands/command_table.hpp"

namespace vantrel::commands {

// The reply is moved only after a match, so an unknown name uses up no task id. Name and arguments
// are copied into strings because the task can outlive the views; the arguments are parsed inside
// the task, under the call's own name.
bool dispatch_command(Services services, std::string_view name, std::string_view args_json,
                      ReplyFn reply) {
  const auto handler = find_command(name);
  if (!handler) return false;
  const auto task_id = services.runtime.next_task_id();
  auto responder = std::make_shared<Responder>(task_id, std::move(reply));
  services.runtime.spawn([services, handler = *handler, task_id, responder,
                          command = std::string(name), text = std::string(args_json)] {
    auto call = std::make_shared<Call>(
        Call{command, task_id, Args(command, text), services, responder});
    run_guarded(call, [&] { handler(call); });
  });
  return true;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace vantrel::commands
