#pragma once

namespace vantrel::lg2 {

// Initialises libgit2 once for the life of the process; later calls do nothing. The system's
// CA bundle is not read then: most runs never talk HTTPS, and reading it costs a start-up
// tens of milliseconds. Nor is libssh2 (with OpenSSL) started: most runs make no connection.
void ensure_initialized();

// Gives libgit2 the system's CA bundle that initialisation left out, and starts libssh2 as
// initialisation would have, once, before the process's first connection to a server.
void ensure_tls_certificates();

}  // namespace vantrel::lg2
