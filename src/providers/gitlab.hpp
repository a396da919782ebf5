#pragma once
// Lists the projects of which the token's user is a member on a GitLab server (API v4).
#include <chrono>
#include <string>
#include <vector>

#include "providers/records.hpp"

#include "util/wait_bounds.hpp"

namespace vantrel::providers {

// The first page of up to 50 projects, most recent activity first, optionally searched.
Result<std::vector<RemoteProject>> list_gitlab_projects(
    const std::string& url, const std::string& token, const std::string& search,
    std::chrono::milliseconds timeout = bounds::kProviderListing);

}  // namespace vantrel::providers
