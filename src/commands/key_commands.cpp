// detect_ssh_keys, generate_ssh_key, get_public_key.
#include "commands/handlers.hpp"
#include "ssh/ssh_keys.hpp"

namespace vantrel::commands {

// Takes no arguments and has no error branch: the returned JSON resolves the call directly.
void detect_ssh_keys(const CallPtr& call) { resolve_json(*call, ssh::detect_ssh_keys()); }

void generate_ssh_key(const CallPtr& call) {
  auto email = call->args.text("email");
  if (!email) return reject(*call, email.error());
  answer(*call, ssh::generate_ssh_key(*email));
}

// Passes the key type on unchecked, so read_public_key decides which values are accepted and
// answer() delivers its result.
void get_public_key(const CallPtr& call) {
  auto key_type = call->args.text("keyType");
  if (!key_type) return reject(*call, key_type.error());
  answer(*call, ssh::read_public_key(*key_type));
}

}  // namespace vantrel::commands
