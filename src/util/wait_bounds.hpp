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
// version exchange and the key exchange; each wait in them ends after this long in silence,
// and the program's own transport ends its version and key exchange this long after it began.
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

// Child processes: once a child has ended, or its watchdog has killed its process group,
// output still coming through its pipes (from a process it left running) is read for at most
// this long; then what is left of its group is killed, and so is a process outside the group
// that still holds a pipe.
inline constexpr std::chrono::milliseconds kChildOutputAfterExit = 2s;

// A local tool the program runs on the user's behalf (ssh-keygen), which talks to no server:
// still running after this long, it is ended with its process group. A key is made in well
// under a second; a tool that waits on something (a prompt, a full disk) never answers.
inline constexpr std::chrono::milliseconds kLocalToolCeiling = 30s;

// Key files (private and public alike) are read only when they are regular files, without
// blocking, and up to this size: far above any real key (a 16384-bit RSA private key in PEM is
// under 13 KiB), so a pipe, a device or a huge file is refused rather than waited on.
inline constexpr std::size_t kKeyFileBytes = 64 * 1024;

// The known hosts file is read whole, up to this size: far above any real store (a line is
// under 1 KiB); a larger file is refused, not read.
inline constexpr std::size_t kKnownHostsBytes = 16 * 1024 * 1024;

// Small state files in the Git folder that are read whole (MERGE_HEAD, the change marker, the
// notes of writes under way) are read the same way, up to this size: MERGE_HEAD names one
// commit per line, so this holds tens of thousands of them, and anything larger, a pipe or a
// device is not what it claims to be.
inline constexpr std::size_t kGitStateFileBytes = 1024 * 1024;

// Every transfer with a server, through the program's own socket, its SSH transport or a
// fallback git: one that moves less than kTransferFloorBytes in any kTransferFloorWindow
// (counted from its start, window after window) ends, and so does an operation still
// running after kTransferCeiling. A server that trickles a byte now and then never meets the
// silence bounds above, and would otherwise hold the operation (and a sync's stashed work)
// for ever.
inline constexpr std::chrono::milliseconds kTransferFloorWindow = 60s;
inline constexpr std::size_t kTransferFloorBytes = 1024;
inline constexpr std::chrono::milliseconds kTransferCeiling = 2h;

// The fallback git and everything it starts (git-remote-http, ssh, index-pack) run with this
// much address space (RLIMIT_AS): far above what a real fetch needs (thread arenas and pack
// windows included), far below a server's endless answer filling the machine.
inline constexpr std::size_t kChildAddressSpaceBytes = std::size_t{4} << 30;
// What is kept of each of a child's output streams; the rest is read and dropped.
inline constexpr std::size_t kChildOutputBytes = 4 * 1024 * 1024;
// A repository's own git serving a remote reached by a path: what of its answer is taken in
// while the program's request to it waits (so that a server that answers before it has read
// the whole request never holds both sides); one that sends more fails the operation.
inline constexpr std::size_t kServerChildReadAheadBytes = 64 * 1024 * 1024;

// What an SSH server may send before its version line (RFC 4253 allows lines of text there):
// at most this many bytes, whatever the handshake deadline (kSshConnect, counted from the
// start of the handshake however much the server sends) still allows.
inline constexpr std::size_t kSshPreBannerBytes = 64 * 1024;

// What a server advertises when a connection opens (its references and capabilities) is
// held to these before libgit2 keeps it in memory: the whole advertisement, the number of
// references and the length of one reference name.
inline constexpr std::size_t kAdvertisementBytes = 128 * 1024 * 1024;
inline constexpr std::size_t kAdvertisedRefs = 1'000'000;
inline constexpr std::size_t kAdvertisedRefNameBytes = 4096;

}  // namespace vantrel::bounds
