/*
 * Keeps secrets in a map keyed by kind and id, so a provider and a deploy target may share an id.
 * The mutex guards the map, the switch and the counter together.
 */
#include "config/memory_credential_store.hpp"

namespace vantrel::config {
namespace {
constexpr const char* kUnavailable = "credential store unavailable";
}

Result<std::optional<std::string>> MemoryCredentialStore::read_secret(SecretKind kind,
                                                                      const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail(kUnavailable);
  const auto found = entries_.find({kind, id});
  // A missing entry is a success holding an empty optional; an error means only that the store is
  // unavailable.
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Status MemoryCredentialStore::write_secret(SecretKind kind, const std::string& id,
                                           const std::string& secret) {
  std::lock_guard lock(mutex_);
  // Counted before the availability check, so a refused write counts too.
  ++writes_;
  if (!available_) return fail(kUnavailable);
  entries_[{kind, id}] = secret;
  return {};
}

Status MemoryCredentialStore::delete_secret(SecretKind kind, const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!available_) return fail(kUnavailable);
  // Erasing an absent entry changes nothing and succeeds.
  entries_.erase({kind, id});
  return {};
}

void MemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

int MemoryCredentialStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::map<std::pair<SecretKind, std::string>, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  // A copy, made while the lock is held.
  return entries_;
}

}  // namespace vantrel::config
