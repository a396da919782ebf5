#include "config/store.hpp"

#include <algorithm>

#include "util/folders.hpp"
#include "config/config_file.hpp"
#include "config/config_lock.hpp"
#include "config/config_secrets.hpp"
#include "config/json_forms.hpp"
#include "util/io_error_text.hpp"

namespace vantrel::config {
namespace {

struct LoadedConfig {
  AppConfig config;
  UnreadSecrets unread;
};

// The text config.json is to hold, once its folder is there.
Result<std::string> file_text_to_save(const AppConfig& config) {
  const std::filesystem::path folder = config_dir();
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail("Failed to create config directory: " + io_error_text(error));
  }
  auto text = config_file_text(config);
  if (!text) return fail("Failed to serialize config: " + text.error());
  if (text->size() > kMaxConfigFileBytes) {
    return fail("Failed to serialize config: the configuration would take " +
                std::to_string(text->size()) + " bytes, more than the " +
                std::to_string(kMaxConfigFileBytes) + " a configuration file may hold");
  }
  return text;
}

Status save_with_secrets(CredentialStore& secrets, const AppConfig& config,
                         const UnreadSecrets& unread) {
  auto text = file_text_to_save(config);
  if (!text) return fail(text.error());
  if (Status stored = store_secrets(secrets, config, unread); !stored) return stored;
  return write_config_file(*text);
}

LoadedConfig load_with_secrets(CredentialStore& secrets) {
  ConfigFileRead file = read_config_file();
  if (file.state != ConfigFileRead::State::parsed) return {std::move(file.config), {}};

  std::optional<ConfigLock> lock;
  if (file_holds_secrets(file.config)) {
    // Moving a secret out of the file rewrites it: that is a change, so read again under
    // the lock to work on the file as the last change left it.
    // Only a short wait: a lock held longer leaves the secret for a later load.
    if (auto taken = lock_config_for_change(kConfigReadWait)) {
      lock.emplace(std::move(*taken));
      file = read_config_file();
      if (file.state != ConfigFileRead::State::parsed) return {std::move(file.config), {}};
    }
  }
  LoadedConfig loaded{std::move(file.config), {}};
  SecretFill fill = fill_secrets(secrets, loaded.config);
  loaded.unread = std::move(fill.unread);
  if (fill.moved_from_file && lock) {
    // A failure leaves the secret in the file, to be moved at a later load.
    (void)save_with_secrets(secrets, loaded.config, loaded.unread);
  }
  return loaded;
}

// Load, change, save under the change lock; answers the configuration as saved.
template <class Change>
Result<AppConfig> change_config(CredentialStore& secrets, Change change,
                                std::chrono::milliseconds wait = kConfigLockWait) {
  const auto lock = lock_config_for_change(wait);
  if (!lock) return fail(lock.error());
  LoadedConfig loaded = load_with_secrets(secrets);
  change(loaded);
  if (Status saved = save_with_secrets(secrets, loaded.config, loaded.unread); !saved) {
    return fail(saved.error());
  }
  return std::move(loaded.config);
}

// The configuration as loaded, for a reader or a change that leaves every secret alone (the
// repository lists, the theme, the links to deployment targets). The credential store is not
// touched: records read from a file without secrets carry none, and saving them changes no
// entry. A file that still holds a secret takes the whole load, which moves it out.
AppConfig load_for_secretless_use(CredentialStore& secrets) {
  ConfigFileRead file = read_config_file();
  if (file.state == ConfigFileRead::State::parsed && file_holds_secrets(file.config)) {
    return load_with_secrets(secrets).config;
  }
  return std::move(file.config);
}

// Load, change, save under the change lock for a change that leaves every secret alone;
// answers the configuration as saved, without its secrets.
template <class Change>
Result<AppConfig> change_secretless(CredentialStore& secrets, Change change,
                                    std::chrono::milliseconds wait = kConfigLockWait) {
  {
    const auto lock = lock_config_for_change(wait);
    if (!lock) return fail(lock.error());
    ConfigFileRead file = read_config_file();
    if (file.state != ConfigFileRead::State::parsed || !file_holds_secrets(file.config)) {
      AppConfig config = std::move(file.config);
      change(config);
      auto text = file_text_to_save(config);
      if (!text) return fail(text.error());
      if (Status written = write_config_file(*text); !written) return fail(written.error());
      return config;
    }
  }
  // A secret still in the file: the whole change, which moves it to the credential store.
  return change_config(
      secrets, [&](LoadedConfig& loaded) { change(loaded.config); }, wait);
}

Status as_status(const Result<AppConfig>& result) {
  if (!result) return fail(result.error());
  return {};
}

}  // namespace

AppConfig load_config(CredentialStore& secrets) { return load_with_secrets(secrets).config; }

AppConfig load_config_without_secrets() {
  AppConfig config = read_config_file().config;
  clear_secrets(config);
  return config;
}

Status save_config(CredentialStore& secrets, const AppConfig& config) {
  const auto lock = lock_config_for_change();
  if (!lock) return fail(lock.error());
  return save_with_secrets(secrets, config, {});
}

Result<AppConfig> update_config(CredentialStore& secrets,
                                const std::function<void(AppConfig&)>& change) {
  return change_config(secrets, [&](LoadedConfig& loaded) { change(loaded.config); });
}

AppConfig get_config(CredentialStore& secrets) { return load_config(secrets); }

namespace {

std::string theme_or_system(std::string theme) { return theme.empty() ? kSystemTheme : theme; }

}  // namespace

std::string get_theme(CredentialStore& secrets) {
  return theme_or_system(load_for_secretless_use(secrets).theme);
}

std::string get_theme_without_secrets() {
  // For the window's first frame, which waits for no one: a file held by a change is read
  // as it stands.
  return theme_or_system(read_config_file(std::chrono::milliseconds::zero()).config.theme);
}

Status set_theme(CredentialStore& secrets, const std::string& theme) {
  return as_status(change_secretless(secrets, [&](AppConfig& config) { config.theme = theme; }));
}

std::vector<std::string> get_recent_repos(CredentialStore& secrets) {
  return load_for_secretless_use(secrets).recent_repos;
}

std::vector<std::string> get_pinned_repos(CredentialStore& secrets) {
  return load_for_secretless_use(secrets).pinned_repos;
}

Status add_recent_repo(CredentialStore& secrets, const std::string& path,
                       std::chrono::milliseconds wait) {
  return as_status(change_secretless(
      secrets,
      [&](AppConfig& config) {
        std::vector<std::string>& recent = config.recent_repos;
        remove_repo_path(recent, path);
        recent.insert(recent.begin(), path);
        if (recent.size() > kRecentRepoLimit) recent.resize(kRecentRepoLimit);
      },
      wait));
}

Status remove_recent_repo(CredentialStore& secrets, const std::string& path) {
  return as_status(change_secretless(
      secrets, [&](AppConfig& config) { remove_repo_path(config.recent_repos, path); }));
}

Status pin_repo(CredentialStore& secrets, const std::string& path) {
  return as_status(change_secretless(secrets, [&](AppConfig& config) {
    remove_repo_path(config.recent_repos, path);
    remove_repo_path(config.pinned_repos, path);
    config.pinned_repos.push_back(path);
  }));
}

Status unpin_repo(CredentialStore& secrets, const std::string& path) {
  return as_status(change_secretless(secrets, [&](AppConfig& config) {
    std::vector<std::string>& recent = config.recent_repos;
    remove_repo_path(config.pinned_repos, path);
    remove_repo_path(recent, path);
    recent.insert(recent.begin(), path);
  }));
}

Result<AppConfig> save_provider(CredentialStore& secrets, const GitProvider& provider) {
  return change_config(secrets, [&](LoadedConfig& loaded) {
    std::erase_if(loaded.config.providers,
                  [&](const GitProvider& other) { return other.id == provider.id; });
    loaded.config.providers.push_back(provider);
    loaded.unread.erase({SecretKind::provider, provider.id});  // the caller gave its token
  });
}

Result<AppConfig> remove_provider(CredentialStore& secrets, const std::string& provider_id) {
  const auto lock = lock_config_for_change();
  if (!lock) return fail(lock.error());
  auto saved = change_config(secrets, [&](LoadedConfig& loaded) {
    std::erase_if(loaded.config.providers,
                  [&](const GitProvider& provider) { return provider.id == provider_id; });
  });
  // Only once the configuration no longer names it; a failure here fails nothing.
  if (saved) (void)secrets.delete_secret(SecretKind::provider, provider_id);
  return saved;
}

Result<AppConfig> save_deploy_target(CredentialStore& secrets, const DeployTarget& target) {
  return change_config(secrets, [&](LoadedConfig& loaded) {
    remove_deploy_target_by_id(loaded.config, target.id);
    loaded.config.deploy_targets.push_back(target);
    loaded.unread.erase({SecretKind::deploy_target, target.id});  // the caller gave its password
  });
}

Result<AppConfig> remove_deploy_target(CredentialStore& secrets, const std::string& target_id) {
  const auto lock = lock_config_for_change();
  if (!lock) return fail(lock.error());
  auto saved = change_config(secrets, [&](LoadedConfig& loaded) {
    remove_deploy_target_by_id(loaded.config, target_id);
    remove_repo_target_links(loaded.config, target_id);
  });
  if (saved) (void)secrets.delete_secret(SecretKind::deploy_target, target_id);
  return saved;
}

std::optional<std::string> get_repo_deploy_target(CredentialStore& secrets,
                                                  const std::string& repo_path) {
  const AppConfig config = load_for_secretless_use(secrets);
  const auto found = config.repo_deploy_targets.find(repo_path);
  if (found == config.repo_deploy_targets.end()) return std::nullopt;
  return found->second;
}

Status set_repo_deploy_target(CredentialStore& secrets, const std::string& repo_path,
                              const std::string& target_id) {
  return as_status(change_secretless(secrets, [&](AppConfig& config) {
    config.repo_deploy_targets.insert_or_assign(repo_path, target_id);
  }));
}

void remove_repo_path(std::vector<std::string>& paths, const std::string& path) {
  std::erase(paths, path);
}

void remove_deploy_target_by_id(AppConfig& config, const std::string& target_id) {
  std::erase_if(config.deploy_targets,
                [&](const DeployTarget& target) { return target.id == target_id; });
}

void remove_repo_target_links(AppConfig& config, const std::string& target_id) {
  std::erase_if(config.repo_deploy_targets,
                [&](const auto& link) { return link.second == target_id; });
}

}  // namespace vantrel::config
