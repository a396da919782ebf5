#include "config/secret_library.hpp"

#include "util/shared_library.hpp"

namespace vantrel::config {
namespace {

constexpr const char* kSoname = "libsecret-1.so.0";

struct Loaded {
  util::SharedLibrary library;
  SecretLibrary functions;
};

Result<const SecretLibrary*> load() {
  auto library = util::SharedLibrary::open(kSoname);
  if (!library) return fail("the credential store is not available: " + library.error());
  SecretLibrary f;
  using util::function;
  // g_error_free is found among the libraries libsecret itself needs.
  const Status bound = library->bind(function(f.lookup_sync, "secret_password_lookup_sync"),
                                     function(f.store_sync, "secret_password_store_sync"),
                                     function(f.clear_sync, "secret_password_clear_sync"),
                                     function(f.password_free, "secret_password_free"),
                                     function(f.error_free, "g_error_free"));
  if (!bound) return fail("the credential store is not available: " + bound.error());
  // Kept to the end of the process: a call may still run on another thread while it exits.
  return &(new Loaded{std::move(*library), f})->functions;
}

}  // namespace

Result<const SecretLibrary*> secret_library() {
  static const Result<const SecretLibrary*> loaded = load();
  return loaded;
}

}  // namespace vantrel::config
