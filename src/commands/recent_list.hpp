#pragma once
// The recent-repository list as opening and cloning change it.
#include <chrono>
#include <string>

#include "config/credential_store.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

// Puts `path` first in the stored recent list (duplicates removed, at most 20 entries),
// waiting at most `wait` for the configuration lock.
Status put_first_in_recent_list(config::CredentialStore& secrets, const std::string& path,
                                std::chrono::milliseconds wait);

}  // namespace vantrel::commands
