#include "providers/http_request.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "util/text.hpp"

namespace vantrel::providers {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

void ensure_curl_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_forbidden_header_byte(unsigned char c) {
  return (c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F;
}

// What one transfer saw, filled by curl's callbacks.
struct Transfer {
  std::chrono::milliseconds timeout;
  Clock::time_point deadline;
  bool head_done = false;
  std::string body;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    // A whole answer head arrived: the body gets a fresh time limit of its own.
    t->head_done = true;
    t->deadline = Clock::now() + t->timeout;
    t->body.clear();  // a redirect's body is not the answer
  } else if (line.rfind("HTTP/", 0) == 0) {
    t->head_done = false;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return Clock::now() > t->deadline ? 1 : 0;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The error body as text, by the charset its Content-Type names (UTF-8 when none or unknown).
std::string decode_body(const std::string& body, const char* content_type) {
  std::string charset;
  if (content_type != nullptr) {
    const std::string type = lowercase(content_type);
    const size_t at = type.find("charset=");
    if (at != std::string::npos) {
      charset = type.substr(at + 8);
      charset = charset.substr(0, charset.find_first_of("; "));
      std::erase(charset, '"');
    }
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" ||
      charset == "us-ascii") {
    std::string out;
    for (const char ch : body) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x80) {
        out += ch;
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  return lossy_utf8(body);
}

std::string for_url(const std::string& description, const std::string& url) {
  return description + " for url (" + url + ")";
}

}  // namespace

std::string shorten_utf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string github_api_base() {
  const char* override_url = std::getenv("VANTREL_GITHUB_API_URL");
  if (override_url != nullptr && *override_url != '\0') {
    return without_trailing_slashes(override_url);
  }
  return "https://api.github.com";
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

Result<HttpOutcome> http_get(const std::string& url_text, const HttpUse& use) {
  ensure_curl_initialized();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!easy || !url) return fail("failed to initialise the HTTP library");

  // The URL must parse as an absolute http or https URL with a host.
  if (url_text.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) {
    return HttpOutcome{SendFailure{"builder error"}};
  }
  CurlText full, scheme, host;
  curl_url_get(url.get(), CURLUPART_URL, &full.text, 0);
  const std::string shown = full.text != nullptr ? full.text : url_text;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      (std::string_view(scheme.text) != "http" && std::string_view(scheme.text) != "https") ||
      curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
      std::string_view(host.text).empty()) {
    return HttpOutcome{SendFailure{for_url("builder error", shown)}};
  }

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& [name, value] : use.headers) {
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return is_forbidden_header_byte(static_cast<unsigned char>(c)); })) {
      return HttpOutcome{SendFailure{"builder error"}};
    }
    // "Name;" is curl's way to send a header whose value is empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return fail("failed to build the request headers");
    headers.release();
    headers.reset(grown);
  }

  Transfer transfer{use.timeout, Clock::now() + use.timeout};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(use.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  if (const char* bundle = std::getenv("VANTREL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  }

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const bool success_status = status >= 200 && status <= 299;

  if (code != CURLE_OK) {
    if (code == CURLE_TOO_MANY_REDIRECTS) {
      return HttpOutcome{SendFailure{for_url("error following redirect", shown)}};
    }
    if (!transfer.head_done) {
      return HttpOutcome{SendFailure{for_url("error sending request", shown)}};
    }
    // The head arrived but the body did not: a failed answer, or an error body read as empty.
    if (success_status) return HttpOutcome{BodyFailure{}};
    transfer.body.clear();
  }
  if (success_status) return HttpOutcome{HttpSuccess{std::move(transfer.body)}};

  const char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  std::string text = shorten_utf8(decode_body(transfer.body, content_type), use.error_body_limit);
  std::string shown_status = use.status_form == StatusForm::CodeOnly ? std::to_string(status)
                                                                      : status_with_reason(status);
  return HttpOutcome{StatusFailure{std::move(shown_status), std::move(text)}};
}

}  // namespace vantrel::providers
