#pragma once
// The host-key rule shared by every SSH connection the program makes itself: a host's key is
// recorded on first contact, and a host (with its port) that has any key recorded must
// present one of its recorded keys, whatever their type. Keys live in an OpenSSH known_hosts
// file, so the system's ssh and git see the same records.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::ssh {

enum class HostKeyVerdict {
  Known,     // the file holds this very key for the host
  Recorded,  // the host had no key at all: the key has been added to the file
  Changed,   // the host has other keys recorded, none of them this one (or it is revoked)
};

// The default store: $HOME/.ssh/known_hosts.
std::filesystem::path default_known_hosts_file();

// The name a host is filed under: "host" for port 22, "[host]:port" otherwise.
std::string known_hosts_name(std::string_view host, uint16_t port);

// Applies the rule for `host`:`port` presenting `key_blob` (the raw public-key blob) of
// `key_type` (such as "ssh-ed25519"). Matches plain, wildcard and hashed ("|1|salt|hash")
// entries. Records a first contact, creating the file and its folder. Fails only when the
// file cannot be read or written.
Result<HostKeyVerdict> check_host_key(const std::filesystem::path& known_hosts,
                                      std::string_view host, uint16_t port,
                                      std::string_view key_type, std::string_view key_blob);

// The key types recorded for `host`:`port` (such as "ssh-ed25519"), in file order, each once;
// empty when the host has none or the file cannot be read.
std::vector<std::string> recorded_key_types(const std::filesystem::path& known_hosts,
                                            std::string_view host, uint16_t port);

// The text a refused host key gives.
std::string changed_host_key_text(std::string_view host, uint16_t port,
                                  const std::filesystem::path& known_hosts);

}  // namespace vantrel::ssh
