#pragma once
// A credential store kept in memory, for tests. It can be switched to fail every call, as an
// unreachable Secret Service does, and it counts the writes it received.
#include <map>
#include <mutex>
#include <utility>

#include "config/credential_store.hpp"

namespace vantrel::config {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_secret(SecretKind kind, const std::string& id) override;
  Status write_secret(SecretKind kind, const std::string& id, const std::string& secret) override;
  Status delete_secret(SecretKind kind, const std::string& id) override;

  // While unavailable, every call fails with "credential store unavailable".
  void set_available(bool available);
  // The number of write_secret calls that changed an entry or tried to.
  int write_count() const;
  // Every entry, for assertions.
  std::map<std::pair<SecretKind, std::string>, std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<SecretKind, std::string>, std::string> entries_;
  bool available_ = true;
  int writes_ = 0;
};

}  // namespace vantrel::config
