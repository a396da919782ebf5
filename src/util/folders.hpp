#pragma once
// The per-user folders the program uses, each from its environment variable with the usual
// default: configuration, logs, files for the running program, home and the home .ssh folder.
#include <filesystem>

namespace vantrel {

inline constexpr const char* kAppIdentifier = "com.quendrick.vantrel";
inline constexpr const char* kConfigFolderName = "Vantrel";

// $HOME, else the passwd entry of the current user.
std::filesystem::path home_dir();
// $XDG_CONFIG_HOME/Vantrel, default ~/.config/Vantrel.
std::filesystem::path config_dir();
// $XDG_DATA_HOME/com.quendrick.vantrel/logs, default ~/.local/share/com.quendrick.vantrel/logs.
std::filesystem::path log_dir();
// $XDG_RUNTIME_DIR/com.quendrick.vantrel, default $XDG_CACHE_HOME/com.quendrick.vantrel
// (~/.cache/com.quendrick.vantrel): files that serve only the running program.
std::filesystem::path runtime_dir();
// $HOME/.ssh.
std::filesystem::path ssh_dir();

}  // namespace vantrel
