#pragma once
// The socket under libgit2's own network transports (http, and https whose TLS runs over it,
// and git://). libgit2's own socket waits without end on a server that takes the connection
// and never answers; this one gives up on the connection after a connect bound and on every
// later read or write after a silence bound, so a clone, fetch or push over HTTP ends the way
// one over SSH does. libgit2's own SSH back end (serving "ssh" URLs only while the program's
// SSH transport is not registered) connects through it as well: the connect bound holds, and
// libssh2 then reads and writes the connected descriptor itself.
#include <chrono>

#include "util/wait_bounds.hpp"

namespace vantrel::git {

struct SocketStreamBounds {
  // The TCP connection, every address of the host tried within it.
  std::chrono::milliseconds connect = bounds::kLibgit2Connect;
  // Each wait for the server to send or take bytes.
  std::chrono::milliseconds silence = bounds::kLibgit2Silence;
};

// Makes libgit2 use this socket for every connection it opens from now on, with `limits`
// (tests pass shorter ones). Gives back libgit2's result code (0 on success).
int register_bounded_socket_stream(SocketStreamBounds limits = {});

// The bounds registered last (the standard ones before any registration). The system git
// fallback takes its own bounds from here, so both routes give up alike.
SocketStreamBounds socket_stream_bounds();

}  // namespace vantrel::git
