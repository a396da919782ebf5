#pragma once
// The entry point of a project listing: picks the client by the provider's type.
#include <string>
#include <vector>

#include "providers/records.hpp"

namespace vantrel::providers {

// "gitlab" lists from the provider's url, "github" from the GitHub API host; any other type
// (compared exactly) fails with "Unknown provider type: {}". Blocks for the whole exchange.
Result<std::vector<RemoteProject>> list_provider_projects(const std::string& provider_type,
                                                          const std::string& url,
                                                          const std::string& token,
                                                          const std::string& search);

}  // namespace vantrel::providers
