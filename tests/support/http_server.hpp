#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the provider clients. Each connection gets
// one answer from the handler and is closed; every request is recorded.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;  // as long as its Content-Length says (a chunked body is not read)

  // The value of the first header called `name` (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Keep the connection open and never answer (for time-outs).
  bool hang = false;
  // Interim heads ("102 Processing") sent one every `interim_every` before the answer.
  int interim_heads = 0;
  std::chrono::milliseconds interim_every{0};
  // After the head (and `body`, when there is one), body bytes without end (chunked) until
  // the client goes away: as fast as the client reads them, or with `drip_every` set one
  // byte ('x') at that pace.
  bool endless_body = false;
  std::chrono::milliseconds drip_every{0};
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;
  std::vector<HttpRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "http://127.0.0.1:{port}" for a loopback port with nothing listening on it.
std::string closed_loopback_url();

}  // namespace vantrel::test
