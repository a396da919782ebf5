#pragma once
// libssh, opened on the first call of one of its functions rather than at start: a process
// that makes no SSH connection and reads no key never maps it. The program calls libssh's
// functions by their own names as declared in its headers; libssh_library.cpp defines each
// of them as a small stub that calls the library's function once it is loaded.
//
// Should the library be missing, every stub fails as libssh itself fails: a null handle, a
// negative code, and ssh_get_error gives the reason.
#include <string>

#include "util/result.hpp"

namespace vantrel::ssh {

// Opens libssh unless it is open already; the error text says why it could not be loaded.
Status load_libssh();

}  // namespace vantrel::ssh
