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

// The secret a change of one record gives: the record's own, which the caller passed.
struct GivenSecret {
  SecretKind kind;
  std::string id;
  std::optional<std::string> secret;
};

// Stores the given secret as saving a configuration holding only its record would: written
// when it differs from the entry, the entry removed when there is none.
Status store_given_secret(CredentialStore& secrets, const GivenSecret& given) {
  AppConfig alone;
  if (given.kind == SecretKind::provider) {
    alone.providers.push_back({.id = given.id, .token = given.secret.value_or("")});
  } else {
    alone.deploy_targets.push_back({.id = given.id, .password = given.secret});
  }
  return store_secrets(secrets, alone, {});
}

void set_given_secret(AppConfig& config, const GivenSecret& given) {
  for (GitProvider& provider : config.providers) {
    if (given.kind == SecretKind::provider && provider.id == given.id) {
      provider.token = given.secret.value_or("");
    }
  }
  for (DeployTarget& target : config.deploy_targets) {
    if (given.kind == SecretKind::deploy_target && target.id == given.id) target.password = given.secret;
  }
}

// The given secret goes into the credential store before the change takes the lock; a change
// that then fails puts back the entry it found.
class StoredSecret {
 public:
  static Result<StoredSecret> store(CredentialStore& secrets, const GivenSecret& given) {
    auto before = secrets.read_secret(given.kind, given.id);
    if (Status stored = store_given_secret(secrets, given); !stored) return fail(stored.error());
    return StoredSecret(secrets, given, before ? std::optional(*before) : std::nullopt);
  }
  void keep() { previous_.reset(); }
  ~StoredSecret() {
    if (!previous_ || *previous_ == given_.secret) return;
    (void)store_given_secret(secrets_, {given_.kind, given_.id, *previous_});
  }
  StoredSecret(StoredSecret&& other) noexcept
      : secrets_(other.secrets_), given_(std::move(other.given_)), previous_(std::move(other.previous_)) {
    other.previous_.reset();
  }
  StoredSecret& operator=(StoredSecret&&) = delete;

 private:
  StoredSecret(CredentialStore& secrets, GivenSecret given,
               std::optional<std::optional<std::string>> previous)
      : secrets_(secrets), given_(std::move(given)), previous_(std::move(previous)) {}
  CredentialStore& secrets_;
  GivenSecret given_;
  // The entry before (none when it could not be read: nothing is put back then).
  std::optional<std::optional<std::string>> previous_;
};

// A change of the providers or targets. The one secret the change gives (none for a
// removal) is stored first; under the change lock the change only reads and writes the file,
// and runs `after_save`. Every other secret is read after the lock is given back, for the
// answer. So a change holds the lock for the file alone, however many records there are and
// however busy the credential store is. A file that still holds a secret takes the whole
// change, which moves it out.
Result<AppConfig> change_records(CredentialStore& secrets, const std::function<void(AppConfig&)>& change,
                                 const std::optional<GivenSecret>& given,
                                 const std::function<void()>& after_save = {}) {
  std::optional<StoredSecret> stored;
  if (given) {
    auto done = StoredSecret::store(secrets, *given);
    if (!done) return fail(done.error());
    stored.emplace(std::move(*done));
  }
  AppConfig saved;
  {
    const auto lock = lock_config_for_change();
    if (!lock) return fail(lock.error());
    ConfigFileRead file = read_config_file();
    if (file.state == ConfigFileRead::State::parsed && file_holds_secrets(file.config)) {
      auto whole = change_config(secrets, [&](LoadedConfig& loaded) {
        change(loaded.config);
        if (given) loaded.unread.erase({given->kind, given->id});  // the caller gave it
      });
      if (!whole) return whole;
      if (stored) stored->keep();
      if (after_save) after_save();
      return whole;
    }
    saved = std::move(file.config);
    change(saved);
    auto text = file_text_to_save(saved);
    if (!text) return fail(text.error());
    if (Status written = write_config_file(*text); !written) return fail(written.error());
    if (stored) stored->keep();
    if (after_save) after_save();
  }
  clear_secrets(saved);
  fill_secrets(secrets, saved);
  if (given) set_given_secret(saved, *given);
  return saved;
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
  const GivenSecret token{SecretKind::provider, provider.id,
                          provider.token.empty() ? std::nullopt : std::optional(provider.token)};
  return change_records(
      secrets,
      [&](AppConfig& config) {
        std::erase_if(config.providers, [&](const GitProvider& other) { return other.id == provider.id; });
        config.providers.push_back(provider);
      },
      token);
}

Result<AppConfig> remove_provider(CredentialStore& secrets, const std::string& provider_id) {
  return change_records(
      secrets,
      [&](AppConfig& config) {
        std::erase_if(config.providers,
                      [&](const GitProvider& provider) { return provider.id == provider_id; });
      },
      std::nullopt,
      // Only once the configuration no longer names it; a failure here fails nothing.
      [&] { (void)secrets.delete_secret(SecretKind::provider, provider_id); });
}

Result<AppConfig> save_deploy_target(CredentialStore& secrets, const DeployTarget& target) {
  return change_records(
      secrets,
      [&](AppConfig& config) {
        remove_deploy_target_by_id(config, target.id);
        config.deploy_targets.push_back(target);
      },
      GivenSecret{SecretKind::deploy_target, target.id, target.password});
}

Result<AppConfig> remove_deploy_target(CredentialStore& secrets, const std::string& target_id) {
  return change_records(
      secrets,
      [&](AppConfig& config) {
        remove_deploy_target_by_id(config, target_id);
        remove_repo_target_links(config, target_id);
      },
      std::nullopt, [&] { (void)secrets.delete_secret(SecretKind::deploy_target, target_id); });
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
