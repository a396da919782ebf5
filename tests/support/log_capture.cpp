/*
 * Routes the program's log output into one in-memory string that tests can search or wait on. The
 * sink appends each formatted line under the shared mutex and then signals `grown`. Most readers
 * work on a copy taken under that mutex, while wait_for searches the string in place between
 * sleeps.
 */
#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "util/log.hpp"

namespace vantrel::test {

// Owned jointly by the capture and its sink, so a sink that outlives the capture still writes to
// live memory.
struct LogCapture::Shared {
  mutable std::mutex mutex;
  std::condition_variable grown;
  std::string text;
};

namespace {

// Appends each formatted line to the shared text and wakes whoever waits for a line.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<LogCapture::Shared> shared) : shared_(std::move(shared)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    {
      // The mutex in base_sink only orders the writers; readers take this one, so the append needs
      // it too.
      std::lock_guard lock(shared_->mutex);
      shared_->text.append(line.data(), line.size());
    }
    shared_->grown.notify_all();
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogCapture::Shared> shared_;
};

}  // namespace

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  log::install_sinks({std::make_shared<CaptureSink>(shared_)});
}

LogCapture::~LogCapture() { log::install_sinks({}); }

std::string LogCapture::text() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->text;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  return this->text().find(text) != std::string::npos;
}

bool LogCapture::wait_for(const std::string& text, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // The condition is tested before the first sleep, so text that was logged earlier returns true
  // at once.
  return shared_->grown.wait_for(
      lock, limit, [&] { return shared_->text.find(text) != std::string::npos; });
}

std::vector<std::string> LogCapture::messages(const std::string& target,
                                              const std::string& level) const {
  // For "fetch" and "INFO" the marker is "[fetch][INFO] ", and a line ending in "[fetch][INFO]
  // start" yields "start".
  const std::string marker = "[" + target + "][" + level + "] ";
  std::vector<std::string> out;
  for (const std::string& line : lines()) {
    const size_t at = line.find(marker);
    if (at != std::string::npos) out.push_back(line.substr(at + marker.size()));
  }
  return out;
}

}  // namespace vantrel::test
