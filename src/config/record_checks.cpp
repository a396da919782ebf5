/*
 * Refuses a record whose SSH key name holds a NUL character; other fields pass unchecked.
 */
#include "config/record_checks.hpp"

#include "util/nul_text.hpp"

namespace vantrel::config {

Status check_ssh_key_name(std::string_view name) { return refuse_nul("SSH key name", name); }

Status check_git_provider(const GitProvider& provider) {
  return check_ssh_key_name(provider.ssh_key_name);
}

}  // namespace vantrel::config
