#pragma once
// Moving the secrets of a loaded configuration between its records and the credential store.
#include <set>
#include <string>

#include "config/credential_store.hpp"
#include "config/records.hpp"
#include "util/result.hpp"

namespace vantrel::config {

struct SecretKey {
  SecretKind kind;
  std::string id;
  auto operator<=>(const SecretKey&) const = default;
};

// Entries that could not be read while loading. Their records show no secret, but nothing
// may be written over or deleted on that account.
using UnreadSecrets = std::set<SecretKey>;

struct SecretFill {
  UnreadSecrets unread;
  // A secret was found in the file and is now in the credential store: the file must be
  // written again without it.
  bool moved_from_file = false;
};

// True when a record as read from the file carries a token or a password.
bool file_holds_secrets(const AppConfig& config);

// Fills every record's token or password from `store`. A secret the file still holds is
// written to the store instead and kept in the record. Records sharing an id share one entry.
SecretFill fill_secrets(CredentialStore& store, AppConfig& config);

// Writes each secret that differs from its entry, and removes the entry of a record without
// a secret, except where the entry could not be read (`unread`) or cannot be read now.
Status store_secrets(CredentialStore& store, const AppConfig& config, const UnreadSecrets& unread);

// Empties every token and password.
void clear_secrets(AppConfig& config);

}  // namespace vantrel::config
