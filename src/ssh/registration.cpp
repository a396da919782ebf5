#include "ssh/registration.hpp"

#include "git/lg2/library.hpp"

namespace vantrel::ssh {

int register_ssh_transport() {
  lg2::ensure_initialized();
  // The program's own transport is not built yet: libgit2's own SSH back end serves "ssh".
  return 0;
}

}  // namespace vantrel::ssh
