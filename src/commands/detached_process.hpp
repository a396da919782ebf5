#pragma once
// Starts a program that goes on running on its own: the caller does not wait for it, never
// reads its exit code, and leaves no zombie behind.
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::commands {

// Fails with the system's text when the program cannot be started (not found, not runnable).
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace vantrel::commands
