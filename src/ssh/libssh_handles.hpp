#pragma once
// RAII owners of libssh handles. A channel must go before the session it belongs to, so
// holders declare the session first.
#include <libssh/libssh.h>

#include <memory>

namespace vantrel::ssh {

struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct SshSessionFree {
  void operator()(ssh_session session) const { ssh_free(session); }
};
struct SshChannelFree {
  void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};

using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;
using SshSession = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionFree>;
using SshChannel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SshChannelFree>;

}  // namespace vantrel::ssh
