#pragma once

namespace vantrel::ssh {

// Registers the program's SSH transport with libgit2 for the scheme "ssh" (libgit2 also hands
// it scp-like "user@host:path" URLs). Gives back libgit2's result code (0 on success).
// libgit2 must be initialised first.
int register_ssh_transport();

}  // namespace vantrel::ssh
