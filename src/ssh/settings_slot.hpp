#pragma once
// The SSH settings for the next connection, handed from the engine to the transport through
// a per-thread slot: the engine fills it before a libgit2 call that may connect, the transport
// that libgit2 creates on that thread takes them out, so one setting serves one connection.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantrel::ssh {

struct RemoteSshSettings {
  std::filesystem::path private_key;
  std::optional<uint16_t> port;

  bool operator==(const RemoteSshSettings&) const = default;
};

// Puts `settings` into the calling thread's slot, replacing what was there.
void put_thread_settings(RemoteSshSettings settings);
// Takes the settings out of the calling thread's slot, leaving it empty.
std::optional<RemoteSshSettings> take_thread_settings();
// Empties the calling thread's slot.
void clear_thread_settings();

// Fills the slot for the length of one libgit2 call and empties it when it goes, so settings
// meant for one remote never reach a later connection on the same thread.
class ScopedThreadSettings {
 public:
  explicit ScopedThreadSettings(std::optional<RemoteSshSettings> settings);
  ~ScopedThreadSettings();
  ScopedThreadSettings(const ScopedThreadSettings&) = delete;
  ScopedThreadSettings& operator=(const ScopedThreadSettings&) = delete;
};

}  // namespace vantrel::ssh
