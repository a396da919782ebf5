#pragma once
// Lists or searches the repositories of the token's user through GitHub's REST API.
#include <chrono>
#include <string>
#include <vector>

#include "providers/records.hpp"

#include "util/wait_bounds.hpp"

namespace vantrel::providers {

// The headers every GitHub request carries, in order.
std::vector<std::pair<std::string, std::string>> github_headers(const std::string& token);

// The first page of up to 50 repositories, most recently updated first; with a search text,
// GitHub's repository search limited to the user's own repositories.
Result<std::vector<RemoteProject>> list_github_repos(
    const std::string& token, const std::string& search,
    std::chrono::milliseconds timeout = bounds::kProviderListing);

}  // namespace vantrel::providers
