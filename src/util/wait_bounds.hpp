#pragma once
// How long the program waits on a peer, one place per kind of wait. Code that waits takes its
// bound from here (tests pass shorter ones through the same parameters).
#include <chrono>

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

}  // namespace vantrel::bounds
