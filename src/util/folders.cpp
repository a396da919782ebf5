/*
 * Builds each path afresh from the environment at every call, creating no folder. Defaults hang
 * off home_dir(), which always yields a path, so callers get no error to handle.
 */
#include "util/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantrel {
namespace {

// An unset or empty variable counts as absent.
const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty base would otherwise give a relative path, resolved against the working directory.
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* home = env_value("HOME")) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    // The returned path copies the string, since a later passwd lookup may overwrite the entry.
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path config_dir() {
  if (const char* base = env_value("XDG_CONFIG_HOME")) {
    return std::filesystem::path(base) / kConfigFolderName;
  }
  return home_dir() / ".config" / kConfigFolderName;
}

std::filesystem::path log_dir() {
  const std::filesystem::path base = env_value("XDG_DATA_HOME")
                                         ? std::filesystem::path(env_value("XDG_DATA_HOME"))
                                         : home_dir() / ".local" / "share";
  return base / kAppIdentifier / "logs";
}

std::filesystem::path runtime_dir() {
  if (const char* base = env_value("XDG_RUNTIME_DIR")) return std::filesystem::path(base) / kAppIdentifier;
  // With XDG_RUNTIME_DIR unset and XDG_CACHE_HOME=/c, the result is /c/ followed by
  // kAppIdentifier.
  const std::filesystem::path cache =
      env_value("XDG_CACHE_HOME") ? std::filesystem::path(env_value("XDG_CACHE_HOME")) : home_dir() / ".cache";
  return cache / kAppIdentifier;
}

std::filesystem::path ssh_dir() { return home_dir() / ".ssh"; }

}  // namespace vantrel
