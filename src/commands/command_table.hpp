#pragma once
// The fixed table of the 57 command names, in the order the program declares them.
#include <optional>
#include <span>
#include <string_view>

#include "commands/handlers.hpp"

namespace vantrel::commands {

struct CommandEntry {
  std::string_view name;
  Handler handler;
};

std::span<const CommandEntry> command_table();

// The handler of the command named exactly `name` (byte for byte, case-sensitive), if any.
std::optional<Handler> find_command(std::string_view name);

}  // namespace vantrel::commands
