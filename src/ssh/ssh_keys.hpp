#pragma once
// The user's SSH keys in the home .ssh folder: finding the key behind a configured name,
// listing the key pairs, reading a public key and generating a new Ed25519 pair with the
// system `ssh-keygen`. Every call reads the folder afresh.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::ssh {

struct SshKeyInfo {
  bool exists = true;
  // "ed25519", "rsa", "ecdsa" or "unknown".
  std::string key_type;
  // The public key's file name without ".pub".
  std::string name;
  std::string public_key_path;
  std::string private_key_path;
  // The public key's text, trimmed; empty when it could not be read.
  std::string public_key_content;

  bool operator==(const SshKeyInfo&) const = default;
};

void to_json(nlohmann::ordered_json& json, const SshKeyInfo& key);

// The private key file for a configured key name: "{ssh_dir}/{name}" when anything exists
// there, else "{ssh_dir}/id_{name}" when anything exists there, else none. A name that is
// empty or holds "/" or ".." (a path such as "/dev/zero") finds none: keys stay inside the
// SSH folder.
std::optional<std::filesystem::path> find_ssh_key(std::string_view name);

// Every "*.pub" file in the SSH folder whose private twin exists, "id_" names first, then
// by byte order of the name. A missing or unreadable folder gives the empty list.
std::vector<SshKeyInfo> detect_ssh_keys();

// The trimmed text of "{key_type}.pub" when the type holds "_", else of "id_{key_type}.pub",
// in the SSH folder. A key type that is empty or holds "/" or ".." is refused before any file
// is touched. Error: "No public key found at {path}".
Result<std::string> read_public_key(std::string_view key_type);

// Generates "id_ed25519" without a passphrase; refuses when that private key exists.
Result<SshKeyInfo> generate_ssh_key(std::string_view email);
// The same, ending ssh-keygen (and what it started) when it is still running after `ceiling`.
Result<SshKeyInfo> generate_ssh_key(std::string_view email, std::chrono::milliseconds ceiling);

}  // namespace vantrel::ssh
