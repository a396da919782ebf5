#pragma once
// config.json on disk: reading it as it stands, and replacing it atomically.
#include <filesystem>
#include <string>

#include "config/records.hpp"
#include "util/result.hpp"

namespace vantrel::config {

// config_dir()/config.json, worked out anew at every call.
std::filesystem::path config_file_path();

struct ConfigFileRead {
  enum class State { missing, parsed, unusable };
  State state = State::missing;
  AppConfig config;  // the default configuration unless parsed
};

// Reads config.json. A file that cannot be read, is not UTF-8 or does not parse is unusable
// and stands for the default configuration.
ConfigFileRead read_config_file();

// Replaces config.json with `text` through a temporary file in the same folder. A file that
// is there but does not parse is first copied to "config.json.bad-{UTC time}" beside it, so
// that saving over it loses nothing. Errors are "Failed to write config: {cause}".
Status write_config_file(const std::string& text);

}  // namespace vantrel::config
