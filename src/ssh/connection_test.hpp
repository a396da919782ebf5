#pragma once
// The SSH half of a hosting provider's connection test: log in to the provider's Git host
// with the provider's key, ask for an empty command and report what the server printed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace vantrel::ssh {

struct ConnectionTestTimings {
  // The session is dropped after this long without traffic (no keep-alives are sent).
  std::chrono::milliseconds inactivity{10'000};
  // Each wait for more output after the command has started lasts at most this long.
  std::chrono::milliseconds output_wait{5'000};
};

// Blocks the calling thread (never a worker of the SSH runtime) until the test has run.
// Success is the server's cleaned output or "SSH connection successful"; a failure is one of
// "Failed to load SSH key: {}", "SSH connection to {}:{} failed: {}", "SSH authentication
// failed: {}", "SSH authentication rejected by server" or "Failed to open channel: {}".
Result<std::string> test_ssh_connection(const std::string& host, uint16_t port,
                                        const std::string& user,
                                        const std::filesystem::path& key_path,
                                        ConnectionTestTimings timings = {});

// The output cleaned for display: lines split at "\n" (one "\r" before it dropped), lines
// starting "Warning: Permanently added" left out, joined with "\n" and trimmed; nothing left
// gives "SSH connection successful".
std::string clean_connection_output(const std::string& output);

}  // namespace vantrel::ssh
