#pragma once
// libsecret, loaded when the credential store is first used rather than at start: a process
// that reads no secret never maps it, nor GLib, GIO and libgcrypt behind it.
#include <libsecret/secret.h>

#include "util/result.hpp"

namespace vantrel::config {

// The functions of libsecret (and of GLib, which it brings along) that the store uses.
struct SecretLibrary {
  decltype(&secret_password_lookup_sync) lookup_sync = nullptr;
  decltype(&secret_password_store_sync) store_sync = nullptr;
  decltype(&secret_password_clear_sync) clear_sync = nullptr;
  decltype(&secret_password_free) password_free = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

// The process's libsecret ("libsecret-1.so.0"), loaded once and kept for the life of the
// process; the error text says why it could not be loaded.
Result<const SecretLibrary*> secret_library();

}  // namespace vantrel::config
