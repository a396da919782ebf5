#pragma once
// How long the program waits on a peer, one place per kind of wait. Code that waits takes its
// bound from here (tests pass shorter ones through the same parameters).
#include <chrono>
#include <cstddef>

namespace vantrel::bounds {

using namespace std::chrono_literals;

// Provider REST APIs: the wait for the answer head (redirects and interim heads included),
// and then again for the body.
inline constexpr std::chrono::milliseconds kProviderListing = 30s;
inline constexpr std::chrono::milliseconds kProviderApiTest = 15s;

// SSH, the program's own transport and every ssh child alike: the TCP connection, the
// version exchange and the key exchange; each wait in them ends after this long in silence.
inline constexpr std::chrono::seconds kSshConnect = 30s;

// SSH silence, for the program's own transport and every ssh child alike: after this
// long without a word from the server the client asks whether it is still there, and gives up
// after this many unanswered asks. A transfer that keeps moving, however long, is never cut.
inline constexpr std::chrono::seconds kSshSilenceProbeInterval = 10s;
inline constexpr int kSshSilenceProbes = 6;

// libgit2's own network transports (http, https, git): the connection (TCP, then TLS and
// every later exchange run over it) and each later wait for the server, read or write, end
// after this long without progress. The system git that clone, fetch and push fall back to
// gets the same two bounds: a transfer slower than one byte a second for the silence bound
// ends, and so does a git that reports nothing at all for that long.
inline constexpr std::chrono::milliseconds kLibgit2Connect = kSshConnect;
inline constexpr std::chrono::milliseconds kLibgit2Silence =
    kSshSilenceProbeInterval * kSshSilenceProbes;

// Key files (private and public alike) are read only when they are regular files, without
// blocking, and up to this size: far above any real key (a 16384-bit RSA private key in PEM is
// under 13 KiB), so a pipe, a device or a huge file is refused rather than waited on.
inline constexpr std::size_t kKeyFileBytes = 64 * 1024;

// Small state files in the Git folder that are read whole (MERGE_HEAD, the change marker) are
// read the same way, up to this size: MERGE_HEAD names one commit per line, so this holds tens
// of thousands of them, and anything larger, a pipe or a device is not what it claims to be.
inline constexpr std::size_t kGitStateFileBytes = 1024 * 1024;

}  // namespace vantrel::bounds
