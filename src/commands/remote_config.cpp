/*
 * Builds remote settings from just the providers of a configuration loaded without secrets.
 */
#include "commands/remote_config.hpp"

#include "config/store.hpp"

namespace vantrel::commands {

git::RemoteSettings current_remote_settings() {
  return git::remote_settings_of(config::load_config_without_secrets().providers);
}

}  // namespace vantrel::commands
