#include "git/lg2/library.hpp"

#include "git/lg2/regex_match_data.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libssh2.h>
#include <sys/stat.h>

#include <git2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The bundle libgit2's TLS back end reads while it initialises (its built-in location).
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Set on the initialising thread while git_libgit2_init runs: the bundle is not there then.
thread_local bool t_initialising_libgit2 = false;
std::atomic<bool> g_ca_bundle_left_out{false};
// libgit2's start of libssh2, left for the first connection: -1 while none was left.
std::atomic<int> g_libssh2_flags_left{-1};

bool names_system_ca_bundle(const char* path) { return path != nullptr && std::strcmp(path, kSystemCaBundle) == 0; }

}  // namespace

// libgit2 looks for its CA bundle with stat() and parses it when it is a file. This
// executable's stat() answers "no such file" for exactly that path while libgit2 initialises,
// and is the C library's stat() for everything else.
extern "C" int stat(const char* path, struct stat* info) noexcept {
  if (t_initialising_libgit2 && names_system_ca_bundle(path)) {
    g_ca_bundle_left_out = true;
    errno = ENOENT;
    return -1;
  }
  return ::fstatat(AT_FDCWD, path, info, 0);
}

// libgit2 starts libssh2 for its own SSH back end while it initialises, and libssh2 starts
// OpenSSL with it: over a millisecond of every start, for a back end that the program's own SSH
// transport leaves to few connections. This executable's libssh2_init does nothing while
// libgit2 initialises, and is libssh2's own otherwise; the start left out runs before the first
// connection (libssh2 would also start itself with its first session).
// Linked in, libgit2's calls to libssh2_init come here by this name (the build renames them).
#if VANTREL_STATIC_LIBGIT2
extern "C" int vantrel_lg2_libssh2_init(int flags) {
  if (t_initialising_libgit2) {
    g_libssh2_flags_left = flags;
    return 0;
  }
  return libssh2_init(flags);
}
#else
extern "C" int libssh2_init(int flags) {
  if (t_initialising_libgit2) {
    g_libssh2_flags_left = flags;
    return 0;
  }
  using Init = int (*)(int);
  static const Init real = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "libssh2_init"));
  return real != nullptr ? real(flags) : -1;
}
#endif

namespace vantrel::lg2 {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    reuse_regex_match_data();
    t_initialising_libgit2 = true;
    git_libgit2_init();
    t_initialising_libgit2 = false;
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  });
}

void ensure_tls_certificates() {
  ensure_initialized();
  static std::once_flag once;
  std::call_once(once, [] {
    if (const int flags = g_libssh2_flags_left.exchange(-1); flags >= 0) (void)libssh2_init(flags);
    if (!g_ca_bundle_left_out) return;
    struct stat info {};
    if (::fstatat(AT_FDCWD, kSystemCaBundle, &info, 0) != 0 || !S_ISREG(info.st_mode)) return;
    if (git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, kSystemCaBundle, nullptr) < 0) {
      git_error_clear();  // as libgit2's own start-up does: the connection's check then fails
    }
  });
}

}  // namespace vantrel::lg2
