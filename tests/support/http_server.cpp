/*
 * Runs a scripted HTTP/1.1 server on a loopback port, with one background thread driving the
 * io_context. A connection carries one request: it is accepted, its head and body are read, it is
 * logged, and the handler's response decides the ending, which is silence, an endless chunked body
 * or a complete answer, the last two after optional interim heads. The handler runs on that
 * background thread, while the request log is also read from the test's thread and so is guarded
 * by a mutex. Every step returns before its I/O is done, so callbacks hold shared pointers to the
 * sockets and buffers they need.
 */
#include "support/http_server.hpp"

#include <cstdio>

#include <asio.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <thread>

namespace vantrel::test {
namespace {

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char can hold, hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

HttpRequest parse_head(const std::string& head) {
  HttpRequest request;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> request.method >> request.target;
  while (std::getline(lines, line)) {
    // getline splits at "\n" and leaves the "\r" of each line ending.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return request;
}

}  // namespace

// The first match wins. A missing header and an empty one both give an empty string; has_header
// tells them apart.
std::string HttpRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return {};
}

bool HttpRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

struct HttpServer::Impl {
  Handler handler;
  asio::io_context io;
  // Built from io, so it must be declared after it; members are destroyed in reverse order, so the
  // acceptor and held sockets go before their context.
  asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<HttpRequest> requests;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held;

  void accept() {
    auto socket = std::make_shared<asio::ip::tcp::socket>(io);
    acceptor.async_accept(*socket, [this, socket](std::error_code error) {
      if (error) return;
      serve(socket);
      // Queues the next accept as soon as this connection's first read is started, so several
      // connections can be in progress at once and a held one blocks no other.
      accept();
    });
  }

  void serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
    auto buffer = std::make_shared<asio::streambuf>();
    asio::async_read_until(*socket, *buffer, "\r\n\r\n",
                           [this, socket, buffer](std::error_code error, size_t head_size) {
                             if (error) return;
                             const std::string received(asio::buffers_begin(buffer->data()),
                                                        asio::buffers_end(buffer->data()));
                             auto request = std::make_shared<HttpRequest>(parse_head(received.substr(0, head_size)));
                             // The read may run past the blank line. With a head of 80 bytes and
                             // 100 received, the last 20 already belong to the body.
                             request->body = received.substr(head_size);
                             read_body(socket, request);
                           });
  }

  // The rest of the body its Content-Length announces, then the answer.
  void read_body(std::shared_ptr<asio::ip::tcp::socket> socket, std::shared_ptr<HttpRequest> request) {
    const std::string length_text = request->header("Content-Length");
    const size_t length = length_text.empty() ? 0 : std::stoul(length_text);
    // A missing Content-Length counts as 0. With a length of 10 and 4 bytes here, 6 more are read;
    // bytes beyond the length are cut off.
    if (request->body.size() >= length) {
      request->body.resize(length);
      return answer(socket, *request);
    }
    auto rest = std::make_shared<std::string>(length - request->body.size(), '\0');
    asio::async_read(*socket, asio::buffer(*rest), [this, socket, request, rest](std::error_code error, size_t) {
      if (error) return;
      request->body += *rest;
      answer(socket, *request);
    });
  }

  void answer(std::shared_ptr<asio::ip::tcp::socket> socket, const HttpRequest& request) {
    {
      // Logged before the handler runs, so a client that has its answer finds its request in
      // requests(). The lock ends with this block, leaving the handler free to call requests()
      // itself.
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    HttpResponse response = handler(request);
    if (response.hang) {
      // Without this reference the last pointer would go and the socket would close, ending the
      // client's wait.
      held.push_back(socket);
      return;
    }
    send_interim(socket, std::make_shared<HttpResponse>(std::move(response)));
  }

  // The interim heads still due, one per pause, then the answer.
  void send_interim(std::shared_ptr<asio::ip::tcp::socket> socket, std::shared_ptr<HttpResponse> response) {
    if (response->interim_heads <= 0) return respond(socket, *response);
    --response->interim_heads;
    auto timer = std::make_shared<asio::steady_timer>(io, response->interim_every);
    // The callback captures the timer because destroying it would cancel the wait.
    timer->async_wait([this, socket, response, timer](std::error_code error) {
      if (error) return;
      static const std::string interim = "HTTP/1.1 102 Processing\r\n\r\n";
      asio::async_write(*socket, asio::buffer(interim), [this, socket, response](std::error_code e, size_t) {
        if (!e) send_interim(socket, response);
      });
    });
  }

  // One chunk after another until a write fails.
  void send_endless(std::shared_ptr<asio::ip::tcp::socket> socket) {
    // The size line is hexadecimal: 10000 announces the 0x10000 (65536) bytes that follow.
    static const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    asio::async_write(*socket, asio::buffer(chunk), [this, socket](std::error_code error, size_t) {
      if (!error) send_endless(socket);
    });
  }

  void send_drip(std::shared_ptr<asio::ip::tcp::socket> socket, std::chrono::milliseconds every) {
    auto timer = std::make_shared<asio::steady_timer>(io, every);
    timer->async_wait([this, socket, every, timer](std::error_code error) {
      static const std::string chunk = "1\r\nx\r\n";
      if (error) return;
      asio::async_write(*socket, asio::buffer(chunk), [this, socket, every](std::error_code e, size_t) {
        if (!e) send_drip(socket, every);
      });
    });
  }

  void respond(std::shared_ptr<asio::ip::tcp::socket> socket, const HttpResponse& response) {
    auto text = std::make_shared<std::string>();
    *text = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) *text += name + ": " + value + "\r\n";
    if (response.endless_body) {
      *text += "Transfer-Encoding: chunked\r\n\r\n";
      // An empty chunk would mark the end of a chunked body, so an empty body is left out. A body
      // of 26 bytes gets the size line "1a".
      if (!response.body.empty()) {
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", response.body.size());
        *text += size + response.body + "\r\n";
      }
      // Copied out because the response may be gone by the time the write completes.
      const auto drip = response.drip_every;
      asio::async_write(*socket, asio::buffer(*text), [this, socket, text, drip](std::error_code error, size_t) {
        if (error) return;
        if (drip.count() > 0) {
          send_drip(socket, drip);
        } else {
          send_endless(socket);
        }
      });
      return;
    }
    *text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    *text += "Connection: close\r\n\r\n" + response.body;
    asio::async_write(*socket, asio::buffer(*text), [socket, text](std::error_code, size_t) {
      // The client may have closed first, so a failing shutdown is no error here.
      std::error_code ignored;
      socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
  }
};

HttpServer::HttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // Port 0 lets the system pick a free port, which url() reads back from the acceptor.
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Must be queued before the thread starts, since run() returns at once when it has no work.
  // Listening has begun by then, so clients can connect as soon as the constructor returns.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpServer::~HttpServer() {
  // Makes run() return even with reads, timers or endless writes pending. The join then waits for
  // a running callback, which still uses impl_.
  impl_->io.stop();
  impl_->thread.join();
}

std::string HttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// Binds a port the system picks and closes it again, so that nothing listens there and a
// connection is refused, as long as no other process takes the port.
std::string closed_loopback_url() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace vantrel::test
