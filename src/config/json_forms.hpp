#pragma once
// The file form of the configuration (the result form is the to_json of records.hpp).
#include <string>

#include "config/records.hpp"
#include "util/result.hpp"

namespace vantrel::config {

// The file form, the content of config.json: indented by two blanks, no token, no password,
// no line break at the end. An error carries the writer's message.
Result<std::string> config_file_text(const AppConfig& config);

}  // namespace vantrel::config
