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

// SSH to a deployment host: the TCP connection and the server's first words.
inline constexpr std::chrono::seconds kSshConnect = 30s;

// SSH silence: after this long without a word from the server the client asks whether it is
// still there, and gives up after this many unanswered asks. A transfer that keeps moving,
// however long, is never cut by it.
inline constexpr std::chrono::seconds kSshSilenceProbeInterval = 15s;
inline constexpr int kSshSilenceProbes = 4;

}  // namespace vantrel::bounds
