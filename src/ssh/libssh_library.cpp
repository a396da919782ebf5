#include "ssh/libssh_library.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "util/shared_library.hpp"

namespace vantrel::ssh {
namespace {

constexpr const char* kSoname = "libssh.so.4";

// Loaded once and kept to the end of the process: a session may still run on another
// thread while it exits. libssh initialises itself as it is loaded.
const Result<util::SharedLibrary*>& library() {
  static const Result<util::SharedLibrary*> loaded = []() -> Result<util::SharedLibrary*> {
    auto opened = util::SharedLibrary::open(kSoname);
    if (!opened) return fail("the SSH library could not be loaded: " + opened.error());
    return new util::SharedLibrary(std::move(*opened));
  }();
  return loaded;
}

// The library's own function `name`, or null when the library or the function is missing.
template <class Fn>
Fn* resolve(const char* name) {
  const auto& loaded = library();
  if (!loaded) return nullptr;
  Fn* function = nullptr;
  if (!(*loaded)->bind(util::function(function, name))) return nullptr;
  return function;
}

}  // namespace

Status load_libssh() {
  const auto& loaded = library();
  if (!loaded) return fail(loaded.error());
  return {};
}

}  // namespace vantrel::ssh

// One stub per libssh function the program calls: `failed` is what it gives back when the
// library could not be loaded, as libssh's own failure would.
#define VANTREL_LIBSSH_STUB(Ret, name, params, args, failed)                              \
  extern "C" Ret name params {                                                          \
    static auto* const real = vantrel::ssh::resolve<decltype(::name)>(#name);            \
    if (real == nullptr) return failed;                                                  \
    return real args;                                                                    \
  }

VANTREL_LIBSSH_STUB(ssh_session, ssh_new, (void), (), nullptr)
VANTREL_LIBSSH_STUB(void, ssh_free, (ssh_session session), (session), )
VANTREL_LIBSSH_STUB(int, ssh_options_set,
                    (ssh_session session, enum ssh_options_e type, const void* value),
                    (session, type, value), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_connect, (ssh_session session), (session), SSH_ERROR)
VANTREL_LIBSSH_STUB(void, ssh_disconnect, (ssh_session session), (session), )
VANTREL_LIBSSH_STUB(int, ssh_is_connected, (ssh_session session), (session), 0)
VANTREL_LIBSSH_STUB(void, ssh_set_blocking, (ssh_session session, int blocking),
                    (session, blocking), )
VANTREL_LIBSSH_STUB(socket_t, ssh_get_fd, (ssh_session session), (session), SSH_INVALID_SOCKET)
VANTREL_LIBSSH_STUB(int, ssh_get_poll_flags, (ssh_session session), (session), 0)
VANTREL_LIBSSH_STUB(const char*, ssh_get_serverbanner, (ssh_session session), (session), nullptr)
VANTREL_LIBSSH_STUB(void, ssh_set_counters,
                    (ssh_session session, ssh_counter scounter, ssh_counter rcounter),
                    (session, scounter, rcounter), )
VANTREL_LIBSSH_STUB(int, ssh_send_keepalive, (ssh_session session), (session), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_get_server_publickey, (ssh_session session, ssh_key* key),
                    (session, key), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_userauth_publickey,
                    (ssh_session session, const char* username, const ssh_key privkey),
                    (session, username, privkey), SSH_AUTH_ERROR)
VANTREL_LIBSSH_STUB(ssh_channel, ssh_channel_new, (ssh_session session), (session), nullptr)
VANTREL_LIBSSH_STUB(void, ssh_channel_free, (ssh_channel channel), (channel), )
VANTREL_LIBSSH_STUB(ssh_session, ssh_channel_get_session, (ssh_channel channel), (channel),
                    nullptr)
VANTREL_LIBSSH_STUB(int, ssh_channel_open_session, (ssh_channel channel), (channel), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_channel_request_exec, (ssh_channel channel, const char* cmd),
                    (channel, cmd), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_channel_write, (ssh_channel channel, const void* data, uint32_t len),
                    (channel, data, len), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_channel_send_eof, (ssh_channel channel), (channel), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_channel_close, (ssh_channel channel), (channel), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_channel_is_closed, (ssh_channel channel), (channel), 1)
VANTREL_LIBSSH_STUB(int, ssh_set_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb),
                    (channel, cb), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_remove_channel_callbacks,
                    (ssh_channel channel, ssh_channel_callbacks cb), (channel, cb), SSH_ERROR)
VANTREL_LIBSSH_STUB(ssh_event, ssh_event_new, (void), (), nullptr)
VANTREL_LIBSSH_STUB(void, ssh_event_free, (ssh_event event), (event), )
VANTREL_LIBSSH_STUB(int, ssh_event_add_session, (ssh_event event, ssh_session session),
                    (event, session), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_event_remove_session, (ssh_event event, ssh_session session),
                    (event, session), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_event_dopoll, (ssh_event event, int timeout), (event, timeout),
                    SSH_ERROR)
VANTREL_LIBSSH_STUB(void, ssh_key_free, (ssh_key key), (key), )
VANTREL_LIBSSH_STUB(int, ssh_pki_import_privkey_base64,
                    (const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn,
                     void* auth_data, ssh_key* pkey),
                    (b64_key, passphrase, auth_fn, auth_data, pkey), SSH_ERROR)
VANTREL_LIBSSH_STUB(int, ssh_pki_export_pubkey_base64, (const ssh_key key, char** b64_key),
                    (key, b64_key), SSH_ERROR)
VANTREL_LIBSSH_STUB(void, ssh_string_free_char, (char* s), (s), )

// Without the library there is no session whose error could be read: the reason it is
// missing is the error.
extern "C" const char* ssh_get_error(void* error) {
  static auto* const real = vantrel::ssh::resolve<decltype(::ssh_get_error)>("ssh_get_error");
  if (real != nullptr) return real(error);
  const auto& loaded = vantrel::ssh::library();
  return loaded ? "the SSH library lacks ssh_get_error" : loaded.error().c_str();
}
