#include "util/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>

#include <array>

namespace vantrel::log {
namespace {

// Writes the level in capitals: INFO, WARN, ERROR, DEBUG, TRACE.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARN"; break;
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

// The shared fan-out behind every target; the sinks inside it are swapped by install_sinks.
struct Targets {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::array<std::shared_ptr<spdlog::logger>, 4> loggers;

  Targets() {
    const std::array<const char*, 4> names = {kApp, kCommands, kRepo, kSshTransport};
    for (size_t i = 0; i < names.size(); ++i) {
      loggers[i] = std::make_shared<spdlog::logger>(names[i], fan_out);
      loggers[i]->set_level(spdlog::level::info);
      loggers[i]->flush_on(spdlog::level::trace);
    }
  }
};

Targets& targets() {
  static Targets instance;
  return instance;
}

}  // namespace

spdlog::logger& app() { return *targets().loggers[0]; }
spdlog::logger& commands() { return *targets().loggers[1]; }
spdlog::logger& repo() { return *targets().loggers[2]; }
spdlog::logger& ssh_transport() { return *targets().loggers[3]; }

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

void install_sinks(const std::vector<spdlog::sink_ptr>& sinks, spdlog::level::level_enum level) {
  for (const auto& sink : sinks) {
    sink->set_formatter(make_line_formatter());
    sink->set_level(spdlog::level::trace);
  }
  Targets& t = targets();
  t.fan_out->set_sinks(sinks);
  for (auto& logger : t.loggers) logger->set_level(level);
}

}  // namespace vantrel::log
