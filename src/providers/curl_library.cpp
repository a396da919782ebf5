/*
 * Loads libcurl at run time, binds the functions the requests need and initialises the library
 * before any caller gets the table. The work is done once; its result, good or bad, is shared by
 * all callers.
 */
#include "providers/curl_library.hpp"

#include "util/shared_library.hpp"

namespace vantrel::providers {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

// The function pointers lead into the mapped library, so both sit in one object and live equally
// long.
struct Loaded {
  util::SharedLibrary library;
  CurlLibrary functions;
};

Result<const CurlLibrary*> load() {
  auto library = util::SharedLibrary::open(kSoname);
  if (!library) return fail("failed to initialise the HTTP library: " + library.error());
  CurlLibrary f;
  // Needed only for the one call below, so it stays out of the table.
  decltype(&curl_global_init) global_init = nullptr;
  using util::function;
  const Status bound = library->bind(
      function(global_init, "curl_global_init"), function(f.easy_init, "curl_easy_init"),
      function(f.easy_cleanup, "curl_easy_cleanup"), function(f.easy_setopt, "curl_easy_setopt"),
      function(f.easy_perform, "curl_easy_perform"), function(f.easy_getinfo, "curl_easy_getinfo"),
      function(f.easy_strerror, "curl_easy_strerror"), function(f.url, "curl_url"),
      function(f.url_dup, "curl_url_dup"), function(f.url_cleanup, "curl_url_cleanup"),
      function(f.url_set, "curl_url_set"), function(f.url_get, "curl_url_get"),
      function(f.free, "curl_free"), function(f.slist_append, "curl_slist_append"),
      function(f.slist_free_all, "curl_slist_free_all"));
  if (!bound) return fail("failed to initialise the HTTP library: " + bound.error());
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return fail("failed to initialise the HTTP library: curl_global_init failed");
  }
  // Kept to the end of the process: a request may still run on another thread while it exits.
  return &(new Loaded{std::move(*library), f})->functions;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // A static's initialiser runs once even when several threads arrive together; the others wait
  // for it. An error is kept too, so later calls return it without trying again.
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace vantrel::providers
