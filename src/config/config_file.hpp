#pragma once
// config.json on disk: reading it as it stands, and replacing it.
#include <cstddef>
#include <filesystem>
#include <string>

#include "config/config_lock.hpp"
#include "config/records.hpp"
#include "util/result.hpp"

namespace vantrel::config {

// config_dir()/config.json, worked out anew at every call.
std::filesystem::path config_file_path();

// The most config.json may hold. A larger file is unusable; a change that would make it
// larger is refused.
inline constexpr std::size_t kMaxConfigFileBytes = 16 * 1024 * 1024;

struct ConfigFileRead {
  enum class State { missing, parsed, unusable };
  State state = State::missing;
  AppConfig config;  // the default configuration unless parsed
};

// Reads config.json under the reading lock, waiting at most `wait` for it. A file that cannot be read, is no regular file,
// is larger than kMaxConfigFileBytes, is not UTF-8 or does not parse is unusable and stands
// for the default configuration.
ConfigFileRead read_config_file(std::chrono::milliseconds wait = kConfigReadWait);

// Writes `text` as config.json; the caller holds the change lock. The file is replaced through
// a temporary file in the same folder; where the folder refuses that, it is written in place.
// Whatever stands there that a save would lose (a file that does not parse or cannot be read,
// a pipe, a folder, a device, a link to one of them) is first renamed to
// "config.json.bad-{UTC time}" beside it, and the log names it. After a successful write, temporary files
// of our own naming left by an earlier, interrupted write are removed. Errors are "Failed to
// write config: {cause}".
Status write_config_file(const std::string& text);

}  // namespace vantrel::config
