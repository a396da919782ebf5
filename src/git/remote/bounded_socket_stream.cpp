#include "git/remote/bounded_socket_stream.hpp"

#include <git2.h>
#include <git2/sys/stream.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "git/lg2/library.hpp"
#include "util/io_error_text.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::git {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Set at registration, read by every stream libgit2 makes afterwards.
std::atomic<int64_t> connect_bound_ms{bounds::kLibgit2Connect.count()};
std::atomic<int64_t> silence_bound_ms{bounds::kLibgit2Silence.count()};

// libgit2's own SSH back end opens its connection through the registered stream too, then
// reads the socket out of it as if it were libgit2's socket stream ({stream, host, port,
// socket}) and hands that descriptor to libssh2. The first four members keep that layout, so
// the descriptor it reads is this connection's and not bytes of another member (a descriptor
// number that may belong to anything else the process has open).
struct BoundedSocket {
  git_stream parent;  // first, so that libgit2's pointer is ours
  const char* host_text = nullptr;  // host.c_str(), where libgit2's layout keeps the host
  const char* port_text = nullptr;  // port.c_str()
  int fd = -1;                      // where libgit2's SSH back end reads the socket
  std::string host;
  std::string port;
  SocketStreamBounds limits;
  // The progress floor and ceiling of the operation that opened the connection, if any.
  SharedTransferWatch watch;
};

BoundedSocket* self(git_stream* stream) { return reinterpret_cast<BoundedSocket*>(stream); }

int net_error(const std::string& text) {
  git_error_set_str(GIT_ERROR_NET, text.c_str());
  return -1;
}

std::string seconds_text(milliseconds bound) {
  const auto tenths = (bound.count() + 50) / 100;
  return tenths % 10 == 0 ? std::to_string(tenths / 10) : std::to_string(tenths / 10) + "." +
                                                               std::to_string(tenths % 10);
}

enum class Ready { Yes, TimedOut, Failed };

// Waits until `fd` is ready for `events` or `deadline` has passed.
Ready wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Ready::TimedOut;
    pollfd entry{fd, events, 0};
    const int got = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (got > 0) return Ready::Yes;
    if (got == 0) return Ready::TimedOut;
    if (errno != EINTR) return Ready::Failed;
  }
}

// One address within the connect deadline: the connected socket, or -1 with `cause` set
// (cause stays empty when the deadline passed).
int connect_one(const addrinfo& address, Clock::time_point deadline, std::string& cause) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    cause = io_error_text(errno);
    return -1;
  }
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) {
    cause = io_error_text(errno);
    ::close(fd);
    return -1;
  }
  const Ready ready = wait_until(fd, POLLOUT, deadline);
  int error = 0;
  socklen_t size = sizeof error;
  if (ready == Ready::Yes && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
      error == 0) {
    return fd;
  }
  cause = ready == Ready::TimedOut ? std::string() : io_error_text(ready == Ready::Yes ? error : errno);
  ::close(fd);
  return -1;
}

int socket_connect(git_stream* stream) {
  BoundedSocket* s = self(stream);
  const Clock::time_point deadline = Clock::now() + s->limits.connect;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int code = ::getaddrinfo(s->host.c_str(), s->port.c_str(), &hints, &found); code != 0) {
    return net_error("failed to resolve address for " + s->host + ": " + ::gai_strerror(code));
  }
  std::string cause = "no address";
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    s->fd = connect_one(*address, deadline, cause);
    if (s->fd >= 0 || cause.empty()) break;
  }
  ::freeaddrinfo(found);
  if (s->fd >= 0) return 0;
  if (cause.empty()) {
    return net_error("failed to connect to " + s->host + ": no answer within " +
                     seconds_text(s->limits.connect) + " s");
  }
  return net_error("failed to connect to " + s->host + ": " + cause);
}

std::string silence_text(const BoundedSocket* s) {
  return s->host + " sent nothing for " + seconds_text(s->limits.silence) + " s";
}

// The end of one wait: the silence bound, or the operation's next progress check before it.
Clock::time_point wait_deadline(const BoundedSocket* s, Clock::time_point silent_until) {
  return s->watch ? std::min(silent_until, s->watch->next_check()) : silent_until;
}

// The operation's bounds, checked before each wait and after each: a failure text when the
// transfer with `s->host` must end.
std::optional<std::string> transfer_stalled(const BoundedSocket* s) {
  if (!s->watch) return std::nullopt;
  if (auto why = s->watch->stalled()) return "the transfer with " + s->host + " was stopped: " + *why;
  return std::nullopt;
}

// After a wait that ended at its deadline: the operation's bounds if they ended it, else
// whether the silence bound itself has passed.
enum class AfterWait { Stalled, Silent, Again };
AfterWait judge_timeout(const BoundedSocket* s, Clock::time_point silent_until, std::string& why) {
  if (auto stalled = transfer_stalled(s)) {
    why = *stalled;
    return AfterWait::Stalled;
  }
  return Clock::now() >= silent_until ? AfterWait::Silent : AfterWait::Again;
}

ssize_t socket_read(git_stream* stream, void* data, size_t size) {
  BoundedSocket* s = self(stream);
  if (auto why = transfer_stalled(s)) return net_error(*why);
  const Clock::time_point silent_until = Clock::now() + s->limits.silence;
  for (;;) {
    const ssize_t got = ::recv(s->fd, data, size, 0);
    if (got >= 0) {
      if (s->watch) s->watch->moved(static_cast<size_t>(got));
      return got;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return net_error("error receiving data from " + s->host + ": " + io_error_text(errno));
    }
    const Ready ready = [&] {
      const TransferWatch::Waiting waiting(s->watch.get());
      return wait_until(s->fd, POLLIN, wait_deadline(s, silent_until));
    }();
    if (ready == Ready::Failed) return net_error("error receiving data: " + io_error_text(errno));
    if (ready == Ready::TimedOut) {
      std::string why;
      const AfterWait after = judge_timeout(s, silent_until, why);
      if (after == AfterWait::Stalled) return net_error(why);
      if (after == AfterWait::Silent) return net_error(silence_text(s));
    }
  }
}

ssize_t socket_write(git_stream* stream, const char* data, size_t size, int) {
  BoundedSocket* s = self(stream);
  if (auto why = transfer_stalled(s)) return net_error(*why);
  const Clock::time_point silent_until = Clock::now() + s->limits.silence;
  for (;;) {
    const ssize_t sent = ::send(s->fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      if (s->watch) s->watch->moved(static_cast<size_t>(sent));
      return sent;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return net_error("error sending data to " + s->host + ": " + io_error_text(errno));
    }
    const Ready ready = [&] {
      const TransferWatch::Waiting waiting(s->watch.get());
      return wait_until(s->fd, POLLOUT, wait_deadline(s, silent_until));
    }();
    if (ready == Ready::Failed) return net_error("error sending data: " + io_error_text(errno));
    if (ready == Ready::TimedOut) {
      std::string why;
      const AfterWait after = judge_timeout(s, silent_until, why);
      if (after == AfterWait::Stalled) return net_error(why);
      if (after == AfterWait::Silent) {
        return net_error(s->host + " took no data for " + seconds_text(s->limits.silence) + " s");
      }
    }
  }
}

int socket_close(git_stream* stream) {
  BoundedSocket* s = self(stream);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  return 0;
}

void socket_free(git_stream* stream) {
  socket_close(stream);
  delete self(stream);
}

int new_socket(git_stream** out, const char* host, const char* port) {
  auto* s = new (std::nothrow) BoundedSocket{};
  if (s == nullptr) return net_error("out of memory");
  s->host = host;
  s->port = port;
  s->host_text = s->host.c_str();
  s->port_text = s->port.c_str();
  s->limits = socket_stream_bounds();
  s->watch = current_transfer_watch();  // libgit2 opens it on the operation's own thread
  s->parent.version = GIT_STREAM_VERSION;
  s->parent.connect = socket_connect;
  s->parent.read = socket_read;
  s->parent.write = socket_write;
  s->parent.close = socket_close;
  s->parent.free = socket_free;
  *out = &s->parent;
  return 0;
}

}  // namespace

int register_bounded_socket_stream(SocketStreamBounds limits) {
  lg2::ensure_initialized();
  connect_bound_ms = limits.connect.count();
  silence_bound_ms = limits.silence.count();
  git_stream_registration registration{};
  registration.version = GIT_STREAM_VERSION;
  registration.init = new_socket;
  return git_stream_register(GIT_STREAM_STANDARD, &registration);
}

SocketStreamBounds socket_stream_bounds() {
  return {milliseconds(connect_bound_ms.load()), milliseconds(silence_bound_ms.load())};
}

}  // namespace vantrel::git
