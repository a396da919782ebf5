#pragma once
// The texts of a record that reach a file name as they stand, checked when the record is given.
#include <string_view>

#include "config/records.hpp"
#include "util/result.hpp"

namespace vantrel::config {

// A key name names a file in the SSH folder: one holding a NUL would name another ("Invalid
// SSH key name '{…}': it contains a NUL character").
Status check_ssh_key_name(std::string_view name);

// A provider's key name.
Status check_git_provider(const GitProvider& provider);

}  // namespace vantrel::config
