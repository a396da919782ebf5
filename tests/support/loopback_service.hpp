#pragma once
// Servers that tests start on 127.0.0.1: a free port, a check that something listens there,
// and a child process that runs until the test stops it.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// A free TCP port on 127.0.0.1 at the time of the call.
uint16_t free_loopback_port();

// True when something accepts TCP connections on 127.0.0.1 at `port`.
bool loopback_port_accepts(uint16_t port);

// Starts `argv` (argv[0] looked up on PATH) in a process group of its own and waits up to
// ten seconds until it accepts connections on `port`. Gives back its id, or -1 when it ended
// or never listened (it is then killed).
pid_t start_loopback_service(std::vector<std::string> argv, uint16_t port);

// Ends the service's process group and waits for it.
void stop_loopback_service(pid_t pid);

// A TCP port on 127.0.0.1 that takes connections (the kernel completes them) and never says a
// word: a server that hangs before the SSH version exchange.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vantrel::test
