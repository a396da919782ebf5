#pragma once
// One SSH session for one libgit2 connection: load the key, connect, check the host key, log
// in, start the remote Git command and pump bytes between the session's two queues and the
// channel until the exchange ends. Its outcome reaches libgit2 only through the incoming
// queue and the error slot.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "ssh/chunk_queue.hpp"
#include "ssh/error_slot.hpp"
#include "ssh/runtime.hpp"
#include "ssh/url.hpp"
#include "util/advertisement_reader.hpp"
#include "util/result.hpp"
#include "util/transfer_watch.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::ssh {

struct SessionTimings {
  // Connecting, the key exchange, the login and the start of the remote command: each wait
  // for the server in these steps ends after this long without a word from it.
  std::chrono::milliseconds handshake = bounds::kSshConnect;
  // After this long without data from the server a keep-alive request goes out...
  std::chrono::milliseconds keepalive_interval{bounds::kSshSilenceProbeInterval};
  // ...and after this many unanswered in a row the next expiry ends the session.
  int keepalive_max = bounds::kSshSilenceProbes;
  // The session ends after this long without any exchange but keep-alives.
  std::chrono::milliseconds inactivity{300'000};
  // How long to wait after the server's end-of-file for its exit status and close.
  std::chrono::milliseconds exit_status_grace{2'000};
  // Not a wait but a bound all the same: what the server may list when the connection opens.
  AdvertisementCaps advertisement;
};

struct SessionRequest {
  SshTarget target;
  std::filesystem::path key_path;
  std::string service;  // "git-upload-pack" or "git-receive-pack"
  // The progress floor and ceiling of the operation the session serves (taken on the
  // operation's thread when libgit2 opens the connection); none: no floor.
  SharedTransferWatch watch;
};

// Starts the session on `runtime` and forgets it.
void start_session_task(SshRuntime& runtime, SessionRequest request, ChunkReceiver outgoing,
                        ChunkSender incoming, SharedErrorSlot error_slot,
                        SessionTimings timings);

}  // namespace vantrel::ssh
