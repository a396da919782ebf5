// open_logs_folder.
#include "commands/handlers.hpp"
#include "util/text.hpp"

namespace vantrel::commands {

void open_logs_folder(const CallPtr& call) {
  auto folder = call->app().log_dir();
  if (!folder) return reject(*call, "Could not resolve log dir: " + folder.error());
  // An error here does not end the command; the answer depends on show_folder alone.
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  // The JSON reply needs valid UTF-8, which a Linux path need not be; show_folder still gets the
  // exact path.
  const std::string path = lossy_utf8(folder->string());
  if (auto shown = call->app().show_folder(*folder); !shown) {
    return reject(*call, "Failed to open log folder: " + shown.error());
  }
  resolve_json(*call, path);
}

}  // namespace vantrel::commands
