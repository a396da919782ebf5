/*
 * Appends each formatted record to one open file and keeps a running byte count, so the size limit
 * is tested before a write without asking the file system. When a record would not fit, the file
 * is closed, renamed and opened anew, and the record goes into the new one. spdlog's base_sink
 * calls sink_it_ and flush_ with its mutex held, so nothing here takes a lock.
 */
#include "app/keep_all_file_sink.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace vantrel {

KeepAllFileSink::KeepAllFileSink(std::filesystem::path folder, std::string name, size_t max_bytes)
    : folder_(std::move(folder)), name_(std::move(name)), max_bytes_(max_bytes) {
  // False means append: lines from an earlier run stay, and their bytes count towards the limit.
  file_.open(current_file().string(), false);
  current_size_ = file_.size();
}

void KeepAllFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // With a limit of 100 and 90 bytes written, a 10-byte record still fits and an 11-byte one
  // rotates first. A record larger than the limit goes whole into an empty file.
  if (current_size_ > 0 && current_size_ + formatted.size() > max_bytes_) rotate();
  file_.write(formatted);
  current_size_ += formatted.size();
}

void KeepAllFileSink::flush_() { file_.flush(); }

std::filesystem::path KeepAllFileSink::rotated_name() const {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  const std::string stem = fmt::format("{}_{:%Y-%m-%d_%H-%M-%S}", name_, utc);
  std::filesystem::path candidate = folder_ / (stem + ".log");
  for (int counter = 1; std::filesystem::exists(candidate); ++counter) {
    candidate = folder_ / fmt::format("{}_{}.log", stem, counter);
  }
  return candidate;
}

void KeepAllFileSink::rotate() {
  file_.close();
  std::error_code error;
  std::filesystem::rename(current_file(), rotated_name(), error);
  // If the move fails the file is reopened for appending: a line too many beats a line lost.
  file_.open(current_file().string(), false);
  // Read back instead of set to zero, because after a failed rename the file still holds its old
  // lines.
  current_size_ = file_.size();
}

}  // namespace vantrel
