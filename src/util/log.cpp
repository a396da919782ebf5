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

// Writes the message with every control character escaped, so that no value in it can start
// a line of its own or reach a terminal as an escape sequence: line feed, carriage return and
// tab as \n, \r and \t, the other C0 and C1 controls and DEL as \u{..}.
class EscapedMessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F in UTF-8
        append_code(next, dest);
        ++i;
      } else if (byte == '\n') {
        append_text("\\n", dest);
      } else if (byte == '\r') {
        append_text("\\r", dest);
      } else if (byte == '\t') {
        append_text("\\t", dest);
      } else if (byte < 0x20 || byte == 0x7F) {
        append_code(byte, dest);
      } else {
        dest.push_back(text[i]);
      }
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessageFlag>();
  }

 private:
  static void append_text(std::string_view text, spdlog::memory_buf_t& dest) {
    dest.append(text.data(), text.data() + text.size());
  }
  static void append_code(unsigned code, spdlog::memory_buf_t& dest) {
    constexpr char kHex[] = "0123456789abcdef";
    const char text[] = {'\\', 'u', '{', kHex[code >> 4], kHex[code & 0xF], '}'};
    dest.append(text, text + sizeof text);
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
  formatter->add_flag<UpperLevelFlag>('*');
  formatter->add_flag<EscapedMessageFlag>('&').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %&");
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
