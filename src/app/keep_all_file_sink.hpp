#pragma once
// A log file that never loses a line: when the next write would take a non-empty file past
// its largest size, the file is moved aside as "{name}_{YYYY-MM-DD_HH-MM-SS}.log" (UTC) and
// writing goes on in a new one. Old files are never deleted, and a rotated name that exists
// already gets a counter ("{name}_{stamp}_1.log") instead of being overwritten.
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace vantrel {

class KeepAllFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Writes to `folder`/`name`.log; throws spdlog_ex when the file cannot be opened.
  KeepAllFileSink(std::filesystem::path folder, std::string name, size_t max_bytes);

  std::filesystem::path current_file() const { return folder_ / (name_ + ".log"); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void rotate();
  std::filesystem::path rotated_name() const;

  std::filesystem::path folder_;
  std::string name_;
  size_t max_bytes_;
  size_t current_size_ = 0;
  spdlog::details::file_helper file_;
};

}  // namespace vantrel
