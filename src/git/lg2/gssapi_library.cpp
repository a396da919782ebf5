// libgit2's Kerberos (GSSAPI) calls, where libgit2 is linked into the program: the GSSAPI
// library, and the five it brings, is opened on the first call rather than mapped at every
// start. libgit2 makes these calls only when an HTTP server or proxy asks for Negotiate
// authentication. Each function forwards to the library's own; when the library cannot be
// opened it fails as GSSAPI's own failure does (GSS_S_FAILURE), and libgit2 reports that.
#if VANTREL_STATIC_LIBGIT2

#include <cstdint>
#include <memory>

#include "util/shared_library.hpp"

namespace {

// GSSAPI's C types as far as they pass through here (RFC 2744): status words, and pointers
// this file never looks into.
using OmUint32 = std::uint32_t;
struct OidDescription {
  OmUint32 length;
  const void* elements;
};

constexpr OmUint32 kFailure = 13u << 16;  // GSS_S_FAILURE

// GSS_C_NT_HOSTBASED_SERVICE's value, { 1 2 840 113554 1 2 1 4 }: libgit2 reads the variable
// before any call, so it cannot wait for the library; gss_import_name hands the library its own.
constexpr char kHostBasedServiceBytes[] = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04";
OidDescription host_based_service{10, kHostBasedServiceBytes};

constexpr const char* kSoname = "libgssapi_krb5.so.2";

// Opened once and kept to the end of the process (a call may still run on another thread as it
// exits), with the functions this file forwards to.
struct Gssapi {
  std::unique_ptr<vantrel::util::SharedLibrary> library;
  OmUint32 (*delete_sec_context)(OmUint32*, void*, void*) = nullptr;
  OmUint32 (*display_status)(OmUint32*, OmUint32, int, void*, OmUint32*, void*) = nullptr;
  OmUint32 (*import_name)(OmUint32*, void*, void*, void*) = nullptr;
  OmUint32 (*indicate_mechs)(OmUint32*, void*) = nullptr;
  OmUint32 (*init_sec_context)(OmUint32*, void*, void*, void*, void*, OmUint32, OmUint32, void*,
                               void*, void*, void*, OmUint32*, OmUint32*) = nullptr;
  OmUint32 (*release_buffer)(OmUint32*, void*) = nullptr;
  OmUint32 (*release_name)(OmUint32*, void*) = nullptr;
  OmUint32 (*release_oid_set)(OmUint32*, void*) = nullptr;
  void** host_based_service = nullptr;  // the library's GSS_C_NT_HOSTBASED_SERVICE
};

const Gssapi* gssapi() {
  static const Gssapi* const loaded = []() -> const Gssapi* {
    auto library = vantrel::util::SharedLibrary::open(kSoname);
    if (!library) return nullptr;
    auto* api = new Gssapi;
    api->library = std::make_unique<vantrel::util::SharedLibrary>(std::move(*library));
    using vantrel::util::function;
    const bool bound = api->library->bind(
        function(api->delete_sec_context, "gss_delete_sec_context"),
        function(api->display_status, "gss_display_status"),
        function(api->import_name, "gss_import_name"),
        function(api->indicate_mechs, "gss_indicate_mechs"),
        function(api->init_sec_context, "gss_init_sec_context"),
        function(api->release_buffer, "gss_release_buffer"),
        function(api->release_name, "gss_release_name"),
        function(api->release_oid_set, "gss_release_oid_set"),
        function(api->host_based_service, "GSS_C_NT_HOSTBASED_SERVICE"))
                           .has_value();
    if (!bound) {
      delete api;
      return nullptr;
    }
    return api;
  }();
  return loaded;
}

OmUint32 failed(OmUint32* minor) {
  if (minor != nullptr) *minor = 0;
  return kFailure;
}

}  // namespace

// Hidden: only libgit2, linked into the same program, binds to these. Exported, they would
// take the place of the real library's own functions and variable for every library loaded
// beside it (WebKit's HTTP library links the GSSAPI library, and so does the library itself).
#pragma GCC visibility push(hidden)
extern "C" {

void* GSS_C_NT_HOSTBASED_SERVICE = &host_based_service;

OmUint32 gss_delete_sec_context(OmUint32* minor, void* context, void* output) {
  const Gssapi* api = gssapi();
  return api != nullptr ? api->delete_sec_context(minor, context, output) : failed(minor);
}

OmUint32 gss_display_status(OmUint32* minor, OmUint32 status, int type, void* mech,
                            OmUint32* message_context, void* text) {
  const Gssapi* api = gssapi();
  return api != nullptr ? api->display_status(minor, status, type, mech, message_context, text)
                        : failed(minor);
}

OmUint32 gss_import_name(OmUint32* minor, void* name, void* name_type, void* output) {
  const Gssapi* api = gssapi();
  if (api == nullptr) return failed(minor);
  if (name_type == &host_based_service) name_type = *api->host_based_service;
  return api->import_name(minor, name, name_type, output);
}

OmUint32 gss_indicate_mechs(OmUint32* minor, void* mechs) {
  const Gssapi* api = gssapi();
  return api != nullptr ? api->indicate_mechs(minor, mechs) : failed(minor);
}

OmUint32 gss_init_sec_context(OmUint32* minor, void* credential, void* context, void* target,
                              void* mech, OmUint32 flags, OmUint32 time, void* bindings,
                              void* input, void* actual_mech, void* output, OmUint32* out_flags,
                              OmUint32* time_left) {
  const Gssapi* api = gssapi();
  return api != nullptr ? api->init_sec_context(minor, credential, context, target, mech, flags,
                                                time, bindings, input, actual_mech, output,
                                                out_flags, time_left)
                        : failed(minor);
}

OmUint32 gss_release_buffer(OmUint32* minor, void* buffer) {
  const Gssapi* api = gssapi();
  return api != nullptr ? api->release_buffer(minor, buffer) : failed(minor);
}

OmUint32 gss_release_name(OmUint32* minor, void* name) {
  const Gssapi* api = gssapi();
  return api != nullptr ? api->release_name(minor, name) : failed(minor);
}

OmUint32 gss_release_oid_set(OmUint32* minor, void* set) {
  const Gssapi* api = gssapi();
  return api != nullptr ? api->release_oid_set(minor, set) : failed(minor);
}

}  // extern "C"
#pragma GCC visibility pop

#endif  // VANTREL_STATIC_LIBGIT2
