#include "providers/github.hpp"

#include <stdexcept>

#include "providers/http_request.hpp"
#include "providers/search_text.hpp"

namespace vantrel::providers {

std::vector<std::pair<std::string, std::string>> github_headers(const std::string& token) {
  return {{"Authorization", "Bearer " + token},
          {"User-Agent", "Vantrel"},
          {"Accept", "application/vnd.github+json"}};
}

Result<std::vector<RemoteProject>> list_github_repos(const std::string& token,
                                                     const std::string& search,
                                                     std::chrono::milliseconds timeout) {
  const bool searching = !search.empty();
  const std::string url =
      github_api_base() +
      (searching ? "/search/repositories?q=" + encode_search_text(search) + "+user:@me&per_page=50&sort=updated"
                 : "/user/repos?per_page=50&sort=updated&direction=desc");
  auto outcome = http_get(url, {.timeout = timeout,
                                .headers = github_headers(token),
                                .error_body_limit = 200,
                                .status_form = StatusForm::CodeAndReason});
  // A listing whose client cannot be made has no answer of its own.
  if (!outcome) throw std::runtime_error(outcome.error());

  const std::string parse_failure = searching ? "Failed to parse GitHub search response: "
                                              : "Failed to parse GitHub response: ";
  if (auto* send = std::get_if<SendFailure>(&*outcome)) {
    return fail("Failed to connect to GitHub: " + send->description);
  }
  if (auto* status = std::get_if<StatusFailure>(&*outcome)) {
    return fail("GitHub API error (" + status->status + "): " + status->body);
  }
  if (std::holds_alternative<BodyFailure>(*outcome)) return fail(parse_failure + kDecodeFailure);

  const std::string& body = std::get<HttpSuccess>(*outcome).body;
  std::vector<GitHubRepo> repos;
  if (searching) {
    auto result = read_search_result(body);
    if (!result) return fail(parse_failure + kDecodeFailure);
    repos = std::move(result->items);
  } else {
    auto result = read_github_repos(body);
    if (!result) return fail(parse_failure + kDecodeFailure);
    repos = std::move(*result);
  }
  std::vector<RemoteProject> projects;
  projects.reserve(repos.size());
  for (const auto& repo : repos) projects.push_back(remote_project_from_github(repo));
  return projects;
}

}  // namespace vantrel::providers
