#pragma once
// The steps every provider API call takes: one blocking GET with a few headers on a client
// made for that call alone, a status test, then the body read as text (failures) or kept for
// the caller to read as a record (success).
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace vantrel::providers {

enum class StatusForm {
  CodeAndReason,  // "404 Not Found"
  CodeOnly,       // "404"
};

// The most a success body may hold: a listing page of 50 projects is a few hundred KiB, a
// user record a few KiB. A longer body is not read further and fails as an unreadable answer.
inline constexpr size_t kListingBodyLimit = 8 * 1024 * 1024;
inline constexpr size_t kUserBodyLimit = 1024 * 1024;
// The most of an error body that is read; only its beginning is ever shown.
inline constexpr size_t kErrorBodyReadLimit = 4 * 1024;
// The most redirects one request follows (each within the request's origin).
inline constexpr long kMaxRedirects = 10;

struct HttpUse {
  // Bounds the wait for the final answer head (redirects and interim heads included), and
  // then again the reading of its body.
  std::chrono::milliseconds timeout;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  size_t error_body_limit = 0;                               // bytes shown of an error body
  StatusForm status_form = StatusForm::CodeAndReason;
  size_t body_limit = kListingBodyLimit;                     // bytes read of a success body
};

// The request was not sent or no answer head arrived: "builder error", "error sending request
// for url (...)", "error following redirect for url (...)". Redirects are followed only within
// the origin (scheme, host and port) of the request, so the headers, which carry the token,
// never reach another server or leave TLS; any other redirect is not followed.
struct SendFailure {
  std::string description;
};
// A status outside 200-299, with the error body decoded and shortened to the use's limit.
struct StatusFailure {
  std::string status;
  std::string body;
};
// A success status whose body could not be read in time, or was longer than the use allows:
// "the answer passed the limit of {n} bytes", "the answer did not end within {n} ms" or the
// transfer's own failure.
struct BodyFailure {
  std::string description;
  bool over_limit = false;  // the answer passed the use's body limit
};
// A success status with the whole body.
struct HttpSuccess {
  std::string body;
};

using HttpOutcome = std::variant<SendFailure, StatusFailure, BodyFailure, HttpSuccess>;

// The client's description of an answer that did not read as the expected record.
inline constexpr const char* kDecodeFailure = "error decoding response body";

// Runs the steps. The error text is the reason the client itself could not be made.
Result<HttpOutcome> http_get(const std::string& url, const HttpUse& use);

// "{code} {reason}" with the registered reason phrase, "<unknown status code>" for others.
std::string status_with_reason(long code);

// The longest beginning of `text` (valid UTF-8) that is at most `limit` bytes and ends on a
// character boundary.
std::string shorten_utf8(std::string text, size_t limit);

// The base URL of the GitHub API: VANTREL_GITHUB_API_URL when set, else the public host.
std::string github_api_base();

// `url` less every trailing "/".
std::string without_trailing_slashes(std::string url);

// Whether a redirect from `from` to `to` (both absolute URLs) stays within one origin: the same
// scheme, host and port, the scheme's default port counting as written.
bool same_origin(const std::string& from, const std::string& to);

}  // namespace vantrel::providers
