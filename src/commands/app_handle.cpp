/*
 * Fills an AppHandle with the caller's emitter, a log folder lookup that is made afresh on each
 * call, and a detached xdg-open that receives the folder as an argument.
 */
#include "commands/app_handle.hpp"

#include "util/folders.hpp"
#include "commands/detached_process.hpp"

namespace vantrel::commands {

AppHandle make_app_handle(std::function<void(const std::string&, const std::string&)> emit) {
  AppHandle app;
  app.emit = std::move(emit);
  app.log_dir = []() -> Result<std::filesystem::path> { return vantrel::log_dir(); };
  app.show_folder = [](const std::filesystem::path& folder) -> Status {
    return spawn_detached("xdg-open", {folder.string()});
  };
  return app;
}

}  // namespace vantrel::commands
