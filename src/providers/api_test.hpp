#pragma once
// The API half of a provider's connection test: does the provider's REST API accept the token?
#include <chrono>
#include <string>

#include "util/wait_bounds.hpp"

namespace vantrel::providers {

struct ApiTestOutcome {
  bool api_ok = false;
  std::string api_message;
};

// Asks for the token's user ("/user" on the GitHub API host, "{url}/api/v4/user" on GitLab).
// Never fails: every failure is described in the outcome.
ApiTestOutcome test_provider_api(const std::string& provider_type, const std::string& url,
                                 const std::string& token,
                                 std::chrono::milliseconds timeout = bounds::kProviderApiTest);

}  // namespace vantrel::providers
