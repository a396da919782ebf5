#pragma once
// The two written forms of the configuration.
#include <string>

#include "config/records.hpp"
#include "util/result.hpp"

namespace vantrel::config {

// The result form: compact JSON with tokens and passwords, for the commands that answer with
// the whole configuration. Invalid UTF-8 in a text is written as U+FFFD.
std::string serialize_app_config(const AppConfig& config);

// The file form, the content of config.json: indented by two blanks, no token, no password,
// no line break at the end. An error carries the writer's message.
Result<std::string> config_file_text(const AppConfig& config);

}  // namespace vantrel::config
