#include "providers/github.hpp"

#include <stdexcept>

#include "providers/http_request.hpp"
#include "providers/listing_reader.hpp"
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
  if (auto* body = std::get_if<BodyFailure>(&*outcome)) {
    // An answer past the cap says so; one that did not arrive in time is one the client
    // could not decode.
    return fail(parse_failure + (body->over_limit ? body->description : kDecodeFailure));
  }

  // Each repository is mapped as it is read: no list of GitHub's records is kept beside ours.
  const std::string& body = std::get<HttpSuccess>(*outcome).body;
  std::vector<RemoteProject> projects;
  projects.reserve(likely_most_records(body.size()));
  const EachRecord<GitHubRepo> add = [&](GitHubRepo&& repo) {
    projects.push_back(remote_project_from_github(std::move(repo)));
  };
  const bool read = searching ? read_github_search_items(body, add) : read_github_repo_list(body, add);
  if (!read) return fail(parse_failure + kDecodeFailure);
  return projects;
}

}  // namespace vantrel::providers
