#include "providers/gitlab.hpp"

#include <stdexcept>

#include "providers/http_request.hpp"
#include "providers/listing_reader.hpp"
#include "providers/search_text.hpp"

namespace vantrel::providers {

Result<std::vector<RemoteProject>> list_gitlab_projects(const std::string& url,
                                                        const std::string& token,
                                                        const std::string& search,
                                                        std::chrono::milliseconds timeout) {
  std::string request = without_trailing_slashes(url) +
                        "/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at&sort=desc";
  if (!search.empty()) request += "&search=" + encode_search_text(search);

  auto outcome = http_get(request, {.timeout = timeout,
                                    .headers = {{"PRIVATE-TOKEN", token}},
                                    .error_body_limit = 200,
                                    .status_form = StatusForm::CodeAndReason});
  if (!outcome) throw std::runtime_error(outcome.error());

  if (auto* send = std::get_if<SendFailure>(&*outcome)) {
    return fail("Failed to connect to GitLab: " + send->description);
  }
  if (auto* status = std::get_if<StatusFailure>(&*outcome)) {
    return fail("GitLab API error (" + status->status + "): " + status->body);
  }
  if (auto* body = std::get_if<BodyFailure>(&*outcome)) {
    // An answer past the cap says so; one that did not arrive in time is one the client
    // could not decode.
    return fail("Failed to parse GitLab response: " + (body->over_limit ? body->description : kDecodeFailure));
  }
  // Each project is mapped as it is read: no list of GitLab's records is kept beside ours.
  const std::string& body = std::get<HttpSuccess>(*outcome).body;
  std::vector<RemoteProject> projects;
  projects.reserve(likely_most_records(body.size()));
  const bool read = read_gitlab_project_list(body, [&](GitLabProject&& project) {
    projects.push_back(remote_project_from_gitlab(std::move(project)));
  });
  if (!read) return fail(std::string("Failed to parse GitLab response: ") + kDecodeFailure);
  return projects;
}

}  // namespace vantrel::providers
