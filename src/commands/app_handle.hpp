#pragma once
// What commands reach of the application beyond their arguments: the event emitter towards the
// page, and the application's log folder with the means to show it.
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.hpp"

namespace vantrel::commands {

struct AppHandle {
  // Sends an event to every page target; the payload is compact JSON text ("null" for none).
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
  // The application's log folder, or the shell's reason why it cannot be resolved.
  std::function<Result<std::filesystem::path>()> log_dir;
  // Starts the system file explorer on a folder without waiting for it.
  std::function<Status(const std::filesystem::path&)> show_folder;
};

// The handle of the running program: `emit` as given, the log folder of the platform folders
// and `xdg-open` started detached.
AppHandle make_app_handle(std::function<void(const std::string&, const std::string&)> emit);

}  // namespace vantrel::commands
