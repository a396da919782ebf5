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
  // Searching many entries at once.
  decltype(&secret_attributes_build) attributes_build = nullptr;
  decltype(&secret_service_search_sync) service_search_sync = nullptr;
  decltype(&secret_item_get_attributes) item_get_attributes = nullptr;
  decltype(&secret_item_get_secret) item_get_secret = nullptr;
  decltype(&secret_value_get_text) value_get_text = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&g_hash_table_lookup) hash_table_lookup = nullptr;
  decltype(&g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&g_list_free_full) list_free_full = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
};

// The process's libsecret ("libsecret-1.so.0"), loaded once and kept for the life of the
// process; the error text says why it could not be loaded.
Result<const SecretLibrary*> secret_library();

}  // namespace vantrel::config
