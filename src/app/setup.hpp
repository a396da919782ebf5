#pragma once
// The setup step: logging, the start-up line and the SSH transport registration.
#include <filesystem>

#include "util/result.hpp"

namespace vantrel {

inline constexpr size_t kLargestLogFile = 2'000'000;
inline constexpr const char* kDefaultLogName = "com.quendrick.vantrel";
inline constexpr const char* kExtraLogName = "vantrel";

// Installs the log targets: standard output, `folder`/com.quendrick.vantrel.log and
// `folder`/vantrel.log, level Info. Fails when the folder or a file cannot be made.
Status configure_logging(const std::filesystem::path& folder);

// Runs once at start-up, on the main thread.
Status setup_app();

}  // namespace vantrel
