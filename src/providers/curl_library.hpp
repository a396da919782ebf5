#pragma once
// libcurl, loaded on the first HTTP request rather than at start: a process that asks no
// provider anything never maps it, nor the TLS, LDAP, SSH and IDN libraries it brings along.
#include <curl/curl.h>

#include "util/result.hpp"

namespace vantrel::providers {

// The functions of libcurl that the requests use.
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_dup) url_dup = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The process's libcurl ("libcurl.so.4"), loaded and globally initialised once, and kept for
// the life of the process; the error text says why it could not be loaded.
Result<const CurlLibrary*> curl_library();

}  // namespace vantrel::providers
