/*
 * Copies whole records, the token or password and any unset optionals included.
 */
#include "config/records.hpp"

namespace vantrel::config {

GitProvider clone_git_provider(const GitProvider& provider) { return provider; }

DeployTarget clone_deploy_target(const DeployTarget& target) { return target; }

}  // namespace vantrel::config
