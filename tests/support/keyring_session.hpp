#pragma once
// A private Secret Service for tests: a D-Bus session bus of its own (dbus-run-session) with an
// unlocked gnome-keyring in it. While the object lives, DBUS_SESSION_BUS_ADDRESS of this
// process points at that bus; start it before the process first talks to libsecret.
//
//   static test::KeyringSession keyring;
//   if (!keyring.started()) GTEST_SKIP() << keyring.failure();
#include <string>
#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace vantrel::test {

class KeyringSession {
 public:
  KeyringSession();
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  bool started() const { return !address_.empty(); }
  // Why the keyring could not start.
  const std::string& failure() const { return failure_; }
  const std::string& bus_address() const { return address_; }

 private:
  TempDir runtime_dir_;
  pid_t child_ = -1;
  int keep_alive_fd_ = -1;  // the session ends when this is closed
  std::string address_;
  std::string failure_;
};

}  // namespace vantrel::test
