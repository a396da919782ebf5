/*
 * The default batch read asks for one id after another, so a failed read marks that id alone, and
 * an id without an entry lands in neither set.
 */
#include "config/credential_store.hpp"

namespace vantrel::config {

std::string_view secret_kind_name(SecretKind kind) {
  return kind == SecretKind::provider ? "provider" : "deploy_target";
}

SecretReads CredentialStore::read_secrets(SecretKind kind, const std::vector<std::string>& ids) {
  SecretReads reads;
  for (const std::string& id : ids) {
    auto secret = read_secret(kind, id);
    if (!secret) {
      reads.failed.insert(id);
    } else if (*secret) {
      reads.found.emplace(id, std::move(**secret));
    }
  }
  return reads;
}

}  // namespace vantrel::config
