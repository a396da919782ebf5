#pragma once
// The SSH settings of one connection: the key that the remote's hosting provider names and
// the provider's port. The engine chooses them per remote and hands them to the transport it
// opens for that operation.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantrel::ssh {

struct RemoteSshSettings {
  std::filesystem::path private_key;
  std::optional<uint16_t> port;

  bool operator==(const RemoteSshSettings&) const = default;
};

}  // namespace vantrel::ssh
