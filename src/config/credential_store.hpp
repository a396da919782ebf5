#pragma once
// Where provider tokens and deployment passwords live: one entry per record, named by the
// record's kind and id, so that a provider and a target with the same id never meet.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::config {

enum class SecretKind { provider, deploy_target };

// What a read of several entries found.
struct SecretReads {
  std::map<std::string, std::string> found;  // the ids that have an entry, with its secret
  std::set<std::string> failed;              // the ids whose entry could not be read
};

// "provider" or "deploy_target", the value of the entry's `kind` attribute.
std::string_view secret_kind_name(SecretKind kind);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of one record; nullopt when it has no entry. An error means the store could
  // not be asked, which says nothing about the entry.
  virtual Result<std::optional<std::string>> read_secret(SecretKind kind,
                                                         const std::string& id) = 0;
  // The entries of the records `ids` names. By default each is read in turn; a store that
  // can answer for many entries in one request does so.
  virtual SecretReads read_secrets(SecretKind kind, const std::vector<std::string>& ids);
  // Creates or replaces the entry.
  virtual Status write_secret(SecretKind kind, const std::string& id,
                              const std::string& secret) = 0;
  // Removes the entry; removing an entry that does not exist succeeds.
  virtual Status delete_secret(SecretKind kind, const std::string& id) = 0;
};

}  // namespace vantrel::config
