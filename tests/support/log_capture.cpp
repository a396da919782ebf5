#include "support/log_capture.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include "util/log.hpp"

namespace vantrel::test {

LogCapture::LogCapture() : stream_(std::make_shared<std::ostringstream>()) {
  log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_, true)});
}

LogCapture::~LogCapture() { log::install_sinks({}); }

std::string LogCapture::text() const { return stream_->str(); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(stream_->str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  return stream_->str().find(text) != std::string::npos;
}

std::vector<std::string> LogCapture::messages(const std::string& target,
                                              const std::string& level) const {
  const std::string marker = "[" + target + "][" + level + "] ";
  std::vector<std::string> out;
  for (const std::string& line : lines()) {
    const size_t at = line.find(marker);
    if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
  }
  return out;
}

}  // namespace vantrel::test
