/*
 * Opens libsecret at run time and fills a table of function pointers from it. The first call to
 * secret_library does the work, and later calls get the same table or the same error.
 */
#include "config/secret_library.hpp"

#include "util/shared_library.hpp"

namespace vantrel::config {
namespace {

constexpr const char* kSoname = "libsecret-1.so.0";

// Keeps the open library beside the pointers taken from it, so that both last equally long.
struct Loaded {
  util::SharedLibrary library;
  SecretLibrary functions;
};

// Binds into a local table first; the lasting object is made only once every function was found,
// so callers never see a table with gaps.
Result<const SecretLibrary*> load() {
  auto library = util::SharedLibrary::open(kSoname);
  if (!library) return fail("the credential store is not available: " + library.error());
  SecretLibrary f;
  using util::function;
  // g_error_free and the other GLib functions are found among the libraries libsecret itself needs.
  const Status bound = library->bind(function(f.lookup_sync, "secret_password_lookup_sync"),
                                     function(f.store_sync, "secret_password_store_sync"),
                                     function(f.clear_sync, "secret_password_clear_sync"),
                                     function(f.password_free, "secret_password_free"),
                                     function(f.error_free, "g_error_free"),
                                     function(f.attributes_build, "secret_attributes_build"),
                                     function(f.service_search_sync, "secret_service_search_sync"),
                                     function(f.item_get_attributes, "secret_item_get_attributes"),
                                     function(f.item_get_secret, "secret_item_get_secret"),
                                     function(f.value_get_text, "secret_value_get_text"),
                                     function(f.value_unref, "secret_value_unref"),
                                     function(f.hash_table_lookup, "g_hash_table_lookup"),
                                     function(f.hash_table_unref, "g_hash_table_unref"),
                                     function(f.list_free_full, "g_list_free_full"),
                                     function(f.object_unref, "g_object_unref"));
  if (!bound) return fail("the credential store is not available: " + bound.error());
  // Kept to the end of the process: a call may still run on another thread while it exits.
  return &(new Loaded{std::move(*library), f})->functions;
}

}  // namespace

Result<const SecretLibrary*> secret_library() {
  // Initialised once even when threads arrive together. A failure is kept as well: if the library
  // is installed later, the process must restart to find it.
  static const Result<const SecretLibrary*> loaded = load();
  return loaded;
}

}  // namespace vantrel::config
