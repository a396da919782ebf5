#pragma once
// The program's four named log targets. They write nowhere until the sinks are installed
// (the setup step does that), so code may log from the first line on.
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <vector>

namespace vantrel::log {

// The target names as they appear in log lines.
inline constexpr const char* kApp = "app_lib";
inline constexpr const char* kCommands = "app_lib::commands";
inline constexpr const char* kRepo = "app_lib::git::repo";
inline constexpr const char* kSshTransport = "app_lib::git::ssh_transport";

spdlog::logger& app();
spdlog::logger& commands();
spdlog::logger& repo();
spdlog::logger& ssh_transport();

// The line form: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", stamped in UTC, with the
// control characters of the message escaped (a line feed as \n, ESC as \u{1b}).
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Routes every target to `sinks` (each given the line form) at `level` and above, replacing
// whatever was installed before.
void install_sinks(const std::vector<spdlog::sink_ptr>& sinks,
                   spdlog::level::level_enum level = spdlog::level::info);

}  // namespace vantrel::log
