#pragma once
// The configuration store: one AppConfig in config.json, read afresh by every operation and
// written back whole after every change. Tokens and passwords live in the credential store
// that the caller passes (libsecret_credential_store() in the program, a
// MemoryCredentialStore in tests); config.json never holds them.
//
// Changing operations hold the configuration lock (config_lock.hpp) from their load to the end
// of their save, so two changes running at once, in this process or another, never lose each
// other's work. Every load that finds a token or password still in the file moves it to the
// credential store under that lock. A read waits for the lock only briefly (config_lock.hpp).
//
// The repository lists, the theme and the links to deployment targets involve no secret: their
// readers and changes read and write config.json alone and leave the credential store
// untouched, unless the file still holds a secret, which they move out as every load does.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config_lock.hpp"
#include "config/credential_store.hpp"
#include "config/records.hpp"
#include "util/result.hpp"

namespace vantrel::config {

// The configuration with tokens and passwords read back from `secrets`. Never fails: a
// missing, unreadable or unparsable file gives the default configuration. A token or
// password still found in the file is moved into `secrets` and the file rewritten without
// it. A secret that cannot be read counts as none.
AppConfig load_config(CredentialStore& secrets);

// The configuration as config.json holds it, without touching any credential store: tokens
// are empty and passwords none. For callers that need no secrets and have no credential store
// (the remote settings of a fetch or push).
AppConfig load_config_without_secrets();

// Stores every secret that changed in `secrets` (an empty token or no password removes the
// entry), then writes config.json. To change a loaded configuration prefer update_config: it
// also knows which secrets could not be read at the load and leaves their entries alone.
// Errors: "Failed to create config directory: {}", "Failed to lock config: {}", "Failed to
// serialize config: {}" (also for a configuration larger than a file may hold), "Failed to
// write config: {}", and a text naming the credential store when a secret cannot be stored
// there.
Status save_config(CredentialStore& secrets, const AppConfig& config);

// Loads, lets `change` edit the configuration and saves it, all under the change lock.
// Answers the configuration as saved, with its secrets, or the save's error text.
Result<AppConfig> update_config(CredentialStore& secrets,
                                const std::function<void(AppConfig&)>& change);

// The operations behind the configuration commands. Each changing one loads, changes and
// saves, and answers the save's error text when it fails.
AppConfig get_config(CredentialStore& secrets);
std::string get_theme(CredentialStore& secrets);  // "system" when the stored theme is empty
// The same without a credential store, for the window's first frame; a secret left in the
// file waits for the first command's load.
std::string get_theme_without_secrets();
Status set_theme(CredentialStore& secrets, const std::string& theme);
std::vector<std::string> get_recent_repos(CredentialStore& secrets);
std::vector<std::string> get_pinned_repos(CredentialStore& secrets);
// Keeps 20. `wait`: how long to wait for the configuration lock.
Status add_recent_repo(CredentialStore& secrets, const std::string& path,
                       std::chrono::milliseconds wait = kConfigLockWait);
Status remove_recent_repo(CredentialStore& secrets, const std::string& path);
Status pin_repo(CredentialStore& secrets, const std::string& path);
Status unpin_repo(CredentialStore& secrets, const std::string& path);  // no limit of 20
Result<AppConfig> save_provider(CredentialStore& secrets, const GitProvider& provider);
Result<AppConfig> remove_provider(CredentialStore& secrets, const std::string& provider_id);
Result<AppConfig> save_deploy_target(CredentialStore& secrets, const DeployTarget& target);
Result<AppConfig> remove_deploy_target(CredentialStore& secrets, const std::string& target_id);
std::optional<std::string> get_repo_deploy_target(CredentialStore& secrets,
                                                  const std::string& repo_path);
Status set_repo_deploy_target(CredentialStore& secrets, const std::string& repo_path,
                              const std::string& target_id);

// The most recent repositories kept by add_recent_repo.
inline constexpr std::size_t kRecentRepoLimit = 20;

// Edits on a loaded configuration; texts are compared byte for byte.
void remove_repo_path(std::vector<std::string>& paths, const std::string& path);
void remove_deploy_target_by_id(AppConfig& config, const std::string& target_id);
void remove_repo_target_links(AppConfig& config, const std::string& target_id);

}  // namespace vantrel::config
