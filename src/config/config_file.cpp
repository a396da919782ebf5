#include "config/config_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/folders.hpp"
#include "config/record_reader.hpp"
#include "util/io_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::config {
namespace {

constexpr const char* kFileName = "config.json";

std::unexpected<std::string> write_failure(const std::string& cause) {
  return fail("Failed to write config: " + cause);
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool parses(const std::optional<std::string>& text) {
  return text && is_valid_utf8(*text) && read_app_config(*text).has_value();
}

// The current UTC time as 2026-12-17T03-31-19Z, for the name of a kept copy.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &parts);
  return text;
}

// Keeps a copy of a config.json that does not parse, unless it is empty.
Status keep_unusable_file(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return {};
  const std::optional<std::string> text = read_whole(file);
  if (text && text->empty()) return {};
  if (parses(text)) return {};

  const std::string stamp = utc_stamp();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path copy = file;
    copy += ".bad-" + stamp + (attempt == 0 ? "" : "-" + std::to_string(attempt));
    if (std::filesystem::exists(std::filesystem::symlink_status(copy, error))) continue;
    if (std::filesystem::copy_file(file, copy, std::filesystem::copy_options::none, error)) {
      return {};
    }
    return write_failure("could not keep a copy of the unreadable " + std::string(kFileName) +
                         ": " + io_error_text(error));
  }
  return write_failure("could not keep a copy of the unreadable " + std::string(kFileName));
}

// Writes all of `text` to `fd` and flushes it to disk.
Status write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(io_error_text(errno));
  return {};
}

}  // namespace

std::filesystem::path config_file_path() { return config_dir() / kFileName; }

ConfigFileRead read_config_file() {
  ConfigFileRead result;
  const std::filesystem::path path = config_file_path();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return result;
  result.state = ConfigFileRead::State::unusable;
  std::string text = read_whole(path).value_or("");
  if (!is_valid_utf8(text)) return result;
  auto config = read_app_config(text);
  if (!config) return result;
  result.state = ConfigFileRead::State::parsed;
  result.config = std::move(*config);
  return result;
}

Status write_config_file(const std::string& text) {
  // A config.json that links elsewhere keeps its link: the file it names is replaced.
  std::filesystem::path file = config_file_path();
  std::error_code error;
  if (std::filesystem::is_symlink(file, error)) {
    std::filesystem::path target = std::filesystem::weakly_canonical(file, error);
    if (error) return write_failure(io_error_text(error));
    file = std::move(target);
  }
  if (Status kept = keep_unusable_file(file); !kept) return kept;

  const std::string temp_pattern = "." + file.filename().string() + ".tmp-XXXXXX";
  std::string temp_name = (file.parent_path() / temp_pattern).string();
  const int fd = ::mkstemp(temp_name.data());
  if (fd < 0) return write_failure(io_error_text(errno));
  Status written = write_all(fd, text);
  if (::close(fd) != 0 && written) written = fail(io_error_text(errno));
  if (written && ::rename(temp_name.c_str(), file.c_str()) != 0) {
    written = fail(io_error_text(errno));
  }
  if (!written) {
    ::unlink(temp_name.c_str());
    return write_failure(written.error());
  }
  return {};
}

}  // namespace vantrel::config
