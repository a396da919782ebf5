#pragma once
// A `git daemon` on 127.0.0.1 for one test, serving the repositories under a folder over the
// git protocol with pushes enabled. The port is picked free at run time.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/loopback_service.hpp"

namespace vantrel::test {

class GitDaemon {
 public:
  // Serves every repository below `base`; waits until the daemon accepts connections.
  explicit GitDaemon(const std::filesystem::path& base);
  ~GitDaemon();
  GitDaemon(const GitDaemon&) = delete;
  GitDaemon& operator=(const GitDaemon&) = delete;

  uint16_t port() const { return port_; }
  // "git://127.0.0.1:{port}/{relative}".
  std::string url(const std::string& relative) const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vantrel::test
