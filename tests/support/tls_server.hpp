#pragma once
// An HTTPS server on 127.0.0.1 for tests: a self-signed certificate made for it (CN
// 127.0.0.1, which is also the certificate that vouches for it) and `openssl s_server -www`
// answering with it until the server goes.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.hpp"

namespace vantrel::test {

class TlsServer {
 public:
  TlsServer();  // fails the test (and throws) when it does not start
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return port_; }
  // The certificate in PEM form.
  std::string certificate_path() const { return (dir_.path() / "cert.pem").string(); }

 private:
  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vantrel::test
