#include "ssh/registration.hpp"

#include <git2/sys/transport.h>

#include "ssh/subtransport.hpp"

namespace vantrel::ssh {

int register_ssh_transport() { return git_transport_register("ssh", ssh_transport_factory, nullptr); }

}  // namespace vantrel::ssh
