#include "config/credential_store.hpp"

namespace vantrel::config {

std::string_view secret_kind_name(SecretKind kind) {
  return kind == SecretKind::provider ? "provider" : "deploy_target";
}

}  // namespace vantrel::config
