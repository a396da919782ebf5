#include "config/config_secrets.hpp"

#include <map>
#include <optional>
#include <vector>

namespace vantrel::config {
namespace {

using Secret = std::optional<std::string>;

// How one kind of record holds its secret: a provider's empty token means none.
struct ProviderSecret {
  static constexpr SecretKind kind = SecretKind::provider;
  static Secret get(const GitProvider& provider) {
    return provider.token.empty() ? Secret() : Secret(provider.token);
  }
  static void set(GitProvider& provider, const Secret& secret) {
    provider.token = secret.value_or("");
  }
  static std::string label(const std::string& id) { return "token of provider `" + id + "`"; }
};

struct TargetSecret {
  static constexpr SecretKind kind = SecretKind::deploy_target;
  static Secret get(const DeployTarget& target) { return target.password; }
  static void set(DeployTarget& target, const Secret& secret) { target.password = secret; }
  static std::string label(const std::string& id) {
    return "password of deploy target `" + id + "`";
  }
};

template <class Access, class Record>
void fill_kind(CredentialStore& store, std::vector<Record>& records, SecretFill& fill) {
  // Ids in order of first appearance, each with the first secret the file gives for it.
  std::vector<std::string> ids;
  std::map<std::string, Secret> secrets;
  for (const Record& record : records) {
    auto [entry, added] = secrets.try_emplace(record.id, Access::get(record));
    if (added) {
      ids.push_back(record.id);
    } else if (!entry->second) {
      entry->second = Access::get(record);
    }
  }
  // Only the ids whose secret is not in the file are asked for, all in one go.
  std::vector<std::string> asked;
  for (const std::string& id : ids) {
    if (!secrets[id]) asked.push_back(id);
  }
  const SecretReads stored = asked.empty() ? SecretReads{} : store.read_secrets(Access::kind, asked);
  for (const std::string& id : ids) {
    Secret& secret = secrets[id];
    if (secret) {
      // Still in the file: move it into the store. If that fails the record keeps it and the
      // file stays as it is, so the secret is moved at a later load.
      auto entry = store.read_secret(Access::kind, id);
      const bool already_there = entry && *entry == secret;
      if (already_there || store.write_secret(Access::kind, id, *secret)) {
        fill.moved_from_file = true;
      }
    } else if (const auto found = stored.found.find(id); found != stored.found.end()) {
      secret = found->second;
    } else if (stored.failed.contains(id)) {
      fill.unread.insert({Access::kind, id});
    }
  }
  for (Record& record : records) Access::set(record, secrets[record.id]);
}

template <class Access, class Record>
Status store_kind(CredentialStore& store, const std::vector<Record>& records,
                  const UnreadSecrets& unread) {
  // The first record of an id holds its entry.
  std::vector<const Record*> holders;
  std::vector<std::string> ids;
  std::set<std::string> done;
  for (const Record& record : records) {
    if (!done.insert(record.id).second) continue;
    if (!Access::get(record) && unread.contains({Access::kind, record.id})) continue;
    holders.push_back(&record);
    ids.push_back(record.id);
  }
  if (holders.empty()) return {};
  const SecretReads stored = store.read_secrets(Access::kind, ids);
  for (const Record* record : holders) {
    const Secret wanted = Access::get(*record);
    const auto found = stored.found.find(record->id);
    const Secret entry = found == stored.found.end() ? Secret() : Secret(found->second);
    const bool readable = !stored.failed.contains(record->id);
    if (readable && entry == wanted) continue;
    if (wanted) {
      if (Status written = store.write_secret(Access::kind, record->id, *wanted); !written) {
        return fail("Failed to store the " + Access::label(record->id) +
                    " in the credential store: " + written.error());
      }
    } else if (readable) {
      if (Status deleted = store.delete_secret(Access::kind, record->id); !deleted) {
        return fail("Failed to remove the " + Access::label(record->id) +
                    " from the credential store: " + deleted.error());
      }
    }
    // No secret wanted and the entry cannot be read: leave it alone.
  }
  return {};
}

}  // namespace

bool file_holds_secrets(const AppConfig& config) {
  for (const GitProvider& provider : config.providers) {
    if (!provider.token.empty()) return true;
  }
  for (const DeployTarget& target : config.deploy_targets) {
    if (target.password) return true;
  }
  return false;
}

SecretFill fill_secrets(CredentialStore& store, AppConfig& config) {
  SecretFill fill;
  fill_kind<ProviderSecret>(store, config.providers, fill);
  fill_kind<TargetSecret>(store, config.deploy_targets, fill);
  return fill;
}

Status store_secrets(CredentialStore& store, const AppConfig& config,
                     const UnreadSecrets& unread) {
  if (Status stored = store_kind<ProviderSecret>(store, config.providers, unread); !stored) {
    return stored;
  }
  return store_kind<TargetSecret>(store, config.deploy_targets, unread);
}

void clear_secrets(AppConfig& config) {
  for (GitProvider& provider : config.providers) provider.token.clear();
  for (DeployTarget& target : config.deploy_targets) target.password.reset();
}

}  // namespace vantrel::config
