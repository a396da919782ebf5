/*
 * Makes a one-day self-signed certificate in the object's own temporary folder, has openssl serve
 * it on a free loopback port, and stops that process on destruction.
 */
#include "support/tls_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/loopback_service.hpp"

namespace vantrel::test {

TlsServer::TlsServer() {
  const std::string key = (dir_.path() / "key.pem").string();
  const std::string made = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-keyout " + key + " -out " + certificate_path() + " >/dev/null 2>&1";
  // When the constructor throws, here or below, the destructor does not run; `dir_` is already
  // built by then, so its own destructor still removes the folder.
  if (std::system(made.c_str()) != 0) {
    ADD_FAILURE() << "openssl could not make a certificate";
    throw std::runtime_error("no certificate");
  }
  port_ = free_loopback_port();
  pid_ = start_loopback_service({"openssl", "s_server", "-quiet", "-www", "-accept",
                                 std::to_string(port_), "-cert", certificate_path(), "-key", key},
                                port_);
  if (pid_ <= 0) {
    ADD_FAILURE() << "openssl s_server did not start";
    throw std::runtime_error("no server");
  }
}

TlsServer::~TlsServer() {
  if (pid_ > 0) stop_loopback_service(pid_);
}

}  // namespace vantrel::test
