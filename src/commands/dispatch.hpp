#pragma once
// The command dispatcher: matches the name among the 57 and starts the command's task.
#include <string_view>

#include "commands/call.hpp"
#include "commands/command_host.hpp"

namespace vantrel::commands {

// True when the name matched: the call now belongs to the command's task, which answers it
// through `reply`. False when nothing matched: `reply` was dropped without an answer. Returns
// before the command runs.
bool dispatch_command(Services services, std::string_view name, std::string_view args_json,
                      ReplyFn reply);

// The shell's rejection of a name that matches no command.
std::string command_not_found_text(std::string_view name);

}  // namespace vantrel::commands
