/*
 * Sends one GET for the token's user and turns whatever http_get returns into a verdict and a
 * message. The provider type first picks the URL and headers; the kinds of failure are then
 * checked in turn, each returning early, so only a 2xx answer with its whole body reaches the
 * reading of the user's name.
 */
#include "providers/api_test.hpp"

#include <optional>

#include "providers/github.hpp"
#include "providers/http_request.hpp"
#include "providers/records.hpp"

namespace vantrel::providers {

ApiTestOutcome test_provider_api(const std::string& provider_type, const std::string& url,
                                 const std::string& token, std::chrono::milliseconds timeout) {
  // The status is shown as a bare code and an error body is cut to at most 100 bytes, so a refused
  // token may read "API error 401: " and the body's start.
  HttpUse use{.timeout = timeout, .headers = {}, .error_body_limit = 100,
              .status_form = StatusForm::CodeOnly, .body_limit = kUserBodyLimit};
  std::string request;
  if (provider_type == "github") {
    request = github_api_base() + "/user";
    use.headers = github_headers(token);
  } else if (provider_type == "gitlab") {
    request = without_trailing_slashes(url) + "/api/v4/user";
    use.headers = {{"PRIVATE-TOKEN", token}};
  } else {
    return {false, "Unknown provider type: " + provider_type};
  }

  auto outcome = http_get(request, use);
  if (!outcome) return {false, "Failed to create HTTP client: " + outcome.error()};
  if (auto* send = std::get_if<SendFailure>(&*outcome)) {
    return {false, "Connection failed: " + send->description};
  }
  if (auto* status = std::get_if<StatusFailure>(&*outcome)) {
    return {false, "API error " + status->status + ": " + status->body};
  }
  // A body cut short is no answer, whatever its beginning held.
  if (auto* body = std::get_if<BodyFailure>(&*outcome)) {
    return {false, "API answer incomplete: " + body->description};
  }
  std::optional<std::string> who;
  if (auto* success = std::get_if<HttpSuccess>(&*outcome)) {
    if (provider_type == "github") {
      if (auto user = read_github_user(success->body)) who = user->login;
    } else if (auto user = read_gitlab_user(success->body)) {
      who = user->username;
    }
  }
  // The 2xx status alone decides api_ok; a body that yields no user costs only the name.
  if (!who) return {true, "API connected (could not parse user)"};
  return {true, "Authenticated as @" + *who};
}

}  // namespace vantrel::providers
