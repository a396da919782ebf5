#include "providers/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

#include "providers/curl_library.hpp"
#include "util/text.hpp"

namespace vantrel::providers {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  const CurlLibrary* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct UrlFree {
  const CurlLibrary* curl;
  void operator()(CURLU* h) const { curl->url_cleanup(h); }
};
struct SlistFree {
  const CurlLibrary* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;
struct CurlText {
  const CurlLibrary* curl;
  char* text = nullptr;
  ~CurlText() { curl->free(text); }
};

bool is_forbidden_header_byte(unsigned char c) {
  return (c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F;
}

// What one exchange saw, filled by curl's callbacks. It lives across the redirects of one call.
struct Transfer {
  std::chrono::milliseconds timeout;
  // Until the final head arrives: the bound of the whole wait for it, redirects and interim
  // heads included. Then the bound of the body.
  Clock::time_point deadline;
  size_t success_body_limit = 0;
  // Of the head being read.
  long status = 0;
  std::optional<std::string> location;
  std::optional<size_t> content_length;
  // What ended the head: a redirect to look at, or the answer itself.
  bool redirect_head = false;
  bool final_head = false;
  std::string body;
  size_t body_limit = 0;
  bool body_over_limit = false;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The decimal length of a Content-Length value, or nullopt when it is none.
std::optional<size_t> parse_length(std::string_view text) {
  size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > t->body_limit) {
    // Enough of an error body has arrived to show; a success body this long is no answer.
    t->body.append(data, t->body_limit - t->body.size());
    t->body_over_limit = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const size_t blank = line.find(' ');
    t->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    t->location.reset();
    t->content_length.reset();
  } else if (starts_with_nocase(line, "location:")) {
    line.remove_prefix(9);
    t->location = std::string(trim(line));
  } else if (starts_with_nocase(line, "content-length:")) {
    line.remove_prefix(15);
    t->content_length = parse_length(trim(line));
  } else if (line == "\r\n" || line == "\n") {
    // An interim head (1xx) is followed by the real one and changes no bound.
    if (t->status >= 100 && t->status <= 199) return n;
    if (is_redirect(t->status) && t->location) {
      t->redirect_head = true;
      return 0;  // its body is not needed: the caller decides whether to follow
    }
    t->final_head = true;
    t->deadline = Clock::now() + t->timeout;
    t->body.clear();
    t->body_limit = (t->status >= 200 && t->status <= 299) ? t->success_body_limit : kErrorBodyReadLimit;
    // A body whose length is announced is held in one piece from the start: growing it as it
    // arrives would copy a large answer several times over.
    if (t->content_length && *t->content_length <= t->body_limit) t->body.reserve(*t->content_length);
  }
  return n;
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

namespace {

// The parts of an absolute URL that make its origin, lower-cased, with the scheme's default
// port filled in; nullopt when it does not parse.
std::optional<std::string> origin_of(const CurlLibrary& curl, const std::string& url_text) {
  UrlHandle url(curl.url(), {&curl});
  if (!url || url_text.find('\0') != std::string::npos ||
      curl.url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlText scheme{&curl}, host{&curl}, port{&curl};
  if (curl.url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      curl.url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
      curl.url_get(url.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  return lowercase(scheme.text) + "://" + lowercase(host.text) + ":" + port.text;
}

bool same_origin(const CurlLibrary& curl, const std::string& from, const std::string& to) {
  const auto a = origin_of(curl, from);
  const auto b = origin_of(curl, to);
  return a && b && *a == *b;
}

// `location` read against `base`, as an absolute URL; nullopt when it does not parse.
std::optional<std::string> resolve_location(const CurlLibrary& curl, CURLU* base,
                                            const std::string& location) {
  UrlHandle next(curl.url_dup(base), {&curl});
  if (!next || location.find('\0') != std::string::npos ||
      curl.url_set(next.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlText text{&curl};
  if (curl.url_get(next.get(), CURLUPART_URL, &text.text, 0) != CURLUE_OK) return std::nullopt;
  return std::string(text.text);
}

}  // namespace

bool same_origin(const std::string& from, const std::string& to) {
  const auto curl = curl_library();
  return curl && same_origin(**curl, from, to);
}

namespace {

using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The request's URL: an absolute http or https URL with a host. `shown` is the URL as the
// client writes it, for the failure descriptions.
struct RequestUrl {
  UrlHandle url;
  std::string shown;
};

std::variant<RequestUrl, SendFailure> parse_request_url(const CurlLibrary& curl,
                                                        const std::string& url_text) {
  UrlHandle url(curl.url(), {&curl});
  if (!url) return RequestUrl{std::move(url), url_text};  // the library could not start
  if (url_text.find('\0') != std::string::npos ||
      curl.url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) {
    return SendFailure{"builder error"};
  }
  CurlText full{&curl}, scheme{&curl}, host{&curl};
  curl.url_get(url.get(), CURLUPART_URL, &full.text, 0);
  std::string shown = full.text != nullptr ? full.text : url_text;
  if (curl.url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      (std::string_view(scheme.text) != "http" && std::string_view(scheme.text) != "https") ||
      curl.url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
      std::string_view(host.text).empty()) {
    return SendFailure{for_url("builder error", shown)};
  }
  return RequestUrl{std::move(url), std::move(shown)};
}

// The headers in the use's order; a value holding a control byte fails the request unsent.
Result<std::variant<HeaderList, SendFailure>> build_headers(const CurlLibrary& curl, const HttpUse& use) {
  HeaderList headers(nullptr, {&curl});
  for (const auto& [name, value] : use.headers) {
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return is_forbidden_header_byte(static_cast<unsigned char>(c)); })) {
      return SendFailure{"builder error"};
    }
    // "Name;" is curl's way to send a header whose value is empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl.slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return fail("failed to build the request headers");
    headers.release();
    headers.reset(grown);
  }
  return std::variant<HeaderList, SendFailure>(std::move(headers));
}

void set_transfer_options(const CurlLibrary& curl, CURL* h, curl_slist* headers, Transfer& transfer) {
  curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // Redirects are looked at here, one by one, so the headers never leave the origin.
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no head of ours
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.timeout.count()));
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  if (const char* bundle = std::getenv("VANTREL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    curl.easy_setopt(h, CURLOPT_CAINFO, bundle);
  }
}

// Sends the request and follows redirects within its origin, until an answer head arrives or
// the exchange fails. A redirect elsewhere is a failure of its own.
std::variant<CURLcode, SendFailure> perform_within_origin(const CurlLibrary& curl, CURL* h,
                                                          RequestUrl& request, Transfer& transfer) {
  for (long redirects = 0;; ++redirects) {
    curl.easy_setopt(h, CURLOPT_CURLU, request.url.get());
    transfer.redirect_head = false;
    const CURLcode code = curl.easy_perform(h);
    if (!transfer.redirect_head) return code;

    // Followed only to the same scheme, host and port: the token stays with its server.
    const auto next = resolve_location(curl, request.url.get(), *transfer.location);
    if (redirects == kMaxRedirects || !next || !same_origin(curl, request.shown, *next) ||
        curl.url_set(request.url.get(), CURLUPART_URL, next->c_str(), 0) != CURLUE_OK) {
      return SendFailure{for_url("error following redirect", request.shown)};
    }
    request.shown = *next;
  }
}

// The outcome once an answer head has arrived.
HttpOutcome answer_outcome(const CurlLibrary& curl, CURL* h, CURLcode code, Transfer& transfer,
                           const HttpUse& use) {
  const long status = transfer.status;
  const bool success_status = status >= 200 && status <= 299;
  if (code != CURLE_OK) {
    // The head arrived but the body did not: a failed answer, or an error body read as empty.
    // An error body cut at its read limit is still shown, shortened.
    if (success_status) {
      if (transfer.body_over_limit) {
        return BodyFailure{"the answer passed the limit of " + std::to_string(use.body_limit) + " bytes",
                           true};
      }
      if (Clock::now() > transfer.deadline) {
        return BodyFailure{"the answer did not end within " + std::to_string(use.timeout.count()) + " ms"};
      }
      return BodyFailure{curl.easy_strerror(code)};
    }
    if (!transfer.body_over_limit) transfer.body.clear();
  }
  if (success_status) return HttpSuccess{std::move(transfer.body)};

  const char* content_type = nullptr;
  curl.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  std::string text = shorten_utf8(decode_body(transfer.body, content_type), use.error_body_limit);
  std::string shown_status = use.status_form == StatusForm::CodeOnly ? std::to_string(status)
                                                                      : status_with_reason(status);
  return StatusFailure{std::move(shown_status), std::move(text)};
}

}  // namespace

Result<HttpOutcome> http_get(const std::string& url_text, const HttpUse& use) {
  const auto loaded = curl_library();
  if (!loaded) return fail(loaded.error());
  const CurlLibrary& curl = **loaded;
  EasyHandle easy(curl.easy_init(), {&curl});
  if (!easy) return fail("failed to initialise the HTTP library");

  auto parsed = parse_request_url(curl, url_text);
  if (auto* failure = std::get_if<SendFailure>(&parsed)) return HttpOutcome{std::move(*failure)};
  RequestUrl& request = std::get<RequestUrl>(parsed);
  if (!request.url) return fail("failed to initialise the HTTP library");
  auto headers = build_headers(curl, use);
  if (!headers) return fail(headers.error());
  if (auto* failure = std::get_if<SendFailure>(&*headers)) return HttpOutcome{std::move(*failure)};

  Transfer transfer{.timeout = use.timeout,
                    .deadline = Clock::now() + use.timeout,
                    .success_body_limit = use.body_limit};
  set_transfer_options(curl, easy.get(), std::get<HeaderList>(*headers).get(), transfer);
  const auto performed = perform_within_origin(curl, easy.get(), request, transfer);
  if (auto* failure = std::get_if<SendFailure>(&performed)) return HttpOutcome{*failure};
  if (!transfer.final_head) {
    return HttpOutcome{SendFailure{for_url("error sending request", request.shown)}};
  }
  return answer_outcome(curl, easy.get(), std::get<CURLcode>(performed), transfer, use);
}

}  // namespace vantrel::providers
