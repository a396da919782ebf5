/*
 * Ties a daemon process to an object's lifetime: the constructor settles port and process id,
 * url() builds on that port, and the destructor stops the process.
 */
#include "support/git_daemon.hpp"

#include <stdexcept>

namespace vantrel::test {

GitDaemon::GitDaemon(const std::filesystem::path& base) {
  // A port found free can be taken before the daemon binds it, so a failed start picks a new one.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    pid_ = start_loopback_service({"git", "daemon", "--reuseaddr", "--export-all",
                                   "--enable=receive-pack", "--listen=127.0.0.1",
                                   "--port=" + std::to_string(port_),
                                   "--base-path=" + base.string(), base.string()},
                                  port_);
  }
  if (pid_ < 0) throw std::runtime_error("git daemon did not start");
}

GitDaemon::~GitDaemon() { stop_loopback_service(pid_); }

std::string GitDaemon::url(const std::string& relative) const {
  return "git://127.0.0.1:" + std::to_string(port_) + "/" + relative;
}

}  // namespace vantrel::test
