/*
 * Dispatches a listing on the exact provider type string and hands the chosen client's result,
 * failure included, back to the caller unchanged.
 */
#include "providers/listing.hpp"

#include "providers/github.hpp"
#include "providers/gitlab.hpp"

namespace vantrel::providers {

Result<std::vector<RemoteProject>> list_provider_projects(const std::string& provider_type,
                                                          const std::string& url,
                                                          const std::string& token,
                                                          const std::string& search) {
  if (provider_type == "gitlab") return list_gitlab_projects(url, token, search);
  // The url plays no part on this branch, so a caller's value for it is ignored.
  if (provider_type == "github") return list_github_repos(token, search);
  return fail("Unknown provider type: " + provider_type);
}

}  // namespace vantrel::providers
