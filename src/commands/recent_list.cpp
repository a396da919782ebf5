/*
 * Passes a recent-list update straight to the configuration store and returns its status
 * unchanged, failures included.
 */
#include "commands/recent_list.hpp"

#include "config/store.hpp"

namespace vantrel::commands {

Status put_first_in_recent_list(config::CredentialStore& secrets, const std::string& path,
                                std::chrono::milliseconds wait) {
  return config::add_recent_repo(secrets, path, wait);
}

}  // namespace vantrel::commands
