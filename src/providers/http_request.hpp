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

struct HttpUse {
  std::chrono::milliseconds timeout;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  size_t error_body_limit = 0;                               // bytes
  StatusForm status_form = StatusForm::CodeAndReason;
};

// The request was not sent or no answer head arrived: "builder error", "error sending request
// for url (...)", "error following redirect for url (...)".
struct SendFailure {
  std::string description;
};
// A status outside 200-299, with the error body decoded and shortened to the use's limit.
struct StatusFailure {
  std::string status;
  std::string body;
};
// A success status whose body could not be read in time.
struct BodyFailure {};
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

}  // namespace vantrel::providers
