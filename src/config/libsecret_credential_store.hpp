#pragma once
// The credential store of the desktop session: the Secret Service over D-Bus, through
// libsecret. Entries use the schema "com.quendrick.vantrel.Secret" with the attributes
// `kind` ("provider" or "deploy_target") and `id`, in the default collection.
#include <mutex>

#include "config/credential_store.hpp"

namespace vantrel::config {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_secret(SecretKind kind, const std::string& id) override;
  // All of one kind's entries in one search, their secrets loaded together.
  SecretReads read_secrets(SecretKind kind, const std::vector<std::string>& ids) override;
  Status write_secret(SecretKind kind, const std::string& id, const std::string& secret) override;
  Status delete_secret(SecretKind kind, const std::string& id) override;

 private:
  std::mutex mutex_;  // one D-Bus round trip at a time
};

// The process's libsecret store, created on first use.
CredentialStore& libsecret_credential_store();

}  // namespace vantrel::config
