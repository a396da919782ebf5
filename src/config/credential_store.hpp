#pragma once
// Where provider tokens and deployment passwords live: one entry per record, named by the
// record's kind and id, so that a provider and a target with the same id never meet.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::config {

enum class SecretKind { provider, deploy_target };

// "provider" or "deploy_target", the value of the entry's `kind` attribute.
std::string_view secret_kind_name(SecretKind kind);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of one record; nullopt when it has no entry. An error means the store could
  // not be asked, which says nothing about the entry.
  virtual Result<std::optional<std::string>> read_secret(SecretKind kind,
                                                         const std::string& id) = 0;
  // Creates or replaces the entry.
  virtual Status write_secret(SecretKind kind, const std::string& id,
                              const std::string& secret) = 0;
  // Removes the entry; removing an entry that does not exist succeeds.
  virtual Status delete_secret(SecretKind kind, const std::string& id) = 0;
};

}  // namespace vantrel::config
