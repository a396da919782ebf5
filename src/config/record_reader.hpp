#pragma once
// Reading the configuration records from JSON, by the rules the file and the commands share:
// members matched by exact name in any order, unknown members skipped, a field given twice or a
// required field missing is an error ("duplicate field `id`", "missing field `recent_repos`"),
// wrong JSON types and null for a non-optional field are errors, ports are integers 0..65535,
// and an array may stand for a record (its fields in declaration order, trailing ones
// defaulted).
#include <string_view>

#include "config/records.hpp"
#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace vantrel::config {

// The whole text of config.json. Only white space may follow the record.
Result<AppConfig> read_app_config(std::string_view text);

// One record given as a command argument.
Result<GitProvider> read_git_provider(const JsonValue& value);
Result<DeployTarget> read_deploy_target(const JsonValue& value);

}  // namespace vantrel::config
