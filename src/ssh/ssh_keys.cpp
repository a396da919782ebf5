#include "ssh/ssh_keys.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/folders.hpp"
#include "util/io_error_text.hpp"
#include "util/nul_text.hpp"
#include "util/process.hpp"
#include "util/small_file.hpp"
#include "util/text.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPublicSuffix = ".pub";
constexpr const char* kGeneratedKeyName = "id_ed25519";
constexpr const char* kKeyExists =
    "SSH key already exists at id_ed25519. Remove it first or use the existing key.";

// Anything at the path, following links: a file, a folder or another kind of entry.
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Anything at the path itself, a link included (even one whose target is missing).
bool entry_present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// A whole public key file as UTF-8 text, read under the key-file rules.
Result<std::string> read_text_file(const fs::path& path) {
  auto text = read_small_file(path, bounds::kKeyFileBytes);
  if (!text) return fail(text.error().text);
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

bool ends_with_public_suffix(std::string_view name) { return name.ends_with(kPublicSuffix); }

std::string key_type_of(std::string_view text) {
  if (text.starts_with("ssh-ed25519")) return "ed25519";
  if (text.starts_with("ssh-rsa")) return "rsa";
  if (text.starts_with("ecdsa-")) return "ecdsa";
  return "unknown";
}

// A key type names a file inside the SSH folder: a plain name, never a path.
bool is_plain_key_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

bool key_listed_before(const SshKeyInfo& a, const SshKeyInfo& b) {
  const bool a_default = a.name.starts_with("id_");
  const bool b_default = b.name.starts_with("id_");
  if (a_default != b_default) return a_default;
  return a.name < b.name;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const SshKeyInfo& key) {
  json = nlohmann::ordered_json::object();
  json["exists"] = key.exists;
  json["key_type"] = key.key_type;
  json["name"] = key.name;
  json["public_key_path"] = key.public_key_path;
  json["private_key_path"] = key.private_key_path;
  json["public_key_content"] = key.public_key_content;
}

std::optional<fs::path> find_ssh_key(std::string_view name) {
  // A path would lead out of the folder ("/dev/zero", "../x"), and the empty name to the
  // folder itself.
  if (!is_plain_key_name(name)) return std::nullopt;
  const fs::path folder = ssh_dir();
  fs::path exact = folder / fs::path(std::string(name));
  if (entry_exists(exact)) return exact;
  fs::path prefixed = folder / fs::path("id_" + std::string(name));
  if (entry_exists(prefixed)) return prefixed;
  return std::nullopt;
}

std::vector<SshKeyInfo> detect_ssh_keys() {
  const fs::path folder = ssh_dir();
  std::vector<SshKeyInfo> keys;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return keys;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::string file_name = entries->path().filename().native();
    if (!is_valid_utf8(file_name) || !ends_with_public_suffix(file_name)) continue;
    std::string_view name = file_name;
    while (ends_with_public_suffix(name)) name.remove_suffix(kPublicSuffix.size());
    const fs::path private_path = folder / fs::path(std::string(name));
    if (!entry_exists(private_path)) continue;

    SshKeyInfo key;
    key.name = std::string(name);
    key.public_key_path = path_text(entries->path());
    key.private_key_path = path_text(private_path);
    if (auto text = read_text_file(entries->path())) {
      key.key_type = key_type_of(*text);
      key.public_key_content = std::string(trim(*text));
    } else {
      key.key_type = "unknown";
    }
    keys.push_back(std::move(key));
  }
  std::stable_sort(keys.begin(), keys.end(), key_listed_before);
  return keys;
}

Result<std::string> read_public_key(std::string_view key_type) {
  if (!is_plain_key_name(key_type)) {
    return fail("Invalid key type '" + lossy_utf8(key_type) +
                "': give a key name such as ed25519 or id_rsa, not a path");
  }
  const std::string file_name = key_type.find('_') != std::string_view::npos
                                    ? std::string(key_type) + std::string(kPublicSuffix)
                                    : "id_" + std::string(key_type) + std::string(kPublicSuffix);
  const fs::path path = ssh_dir() / fs::path(file_name);
  auto text = read_text_file(path);
  if (!text) return fail("No public key found at " + path_text(path));
  return std::string(trim(*text));
}

namespace {

// What ssh-keygen said on failing: its error output, else the last line it printed, else its
// exit status.
std::string keygen_failure_reason(const ProcessOutput& run) {
  if (!trim(run.err).empty()) return lossy_utf8(run.err);
  std::string_view out = trim(run.out);
  if (const auto line = out.find_last_of('\n'); line != std::string_view::npos) {
    out.remove_prefix(line + 1);
  }
  if (!out.empty()) return lossy_utf8(out);
  return run.signal != 0 ? "ended by signal " + std::to_string(run.signal)
                         : "exit status " + std::to_string(run.exit_code);
}

}  // namespace

Result<SshKeyInfo> generate_ssh_key(std::string_view email) {
  return generate_ssh_key(email, bounds::kLocalToolCeiling);
}

Result<SshKeyInfo> generate_ssh_key(std::string_view email, std::chrono::milliseconds ceiling) {
  // ssh-keygen's arguments end at a NUL.
  if (Status usable = refuse_nul("email", email); !usable) return fail(usable.error());
  // The e-mail ends the public key's one line: a line break would add lines of its own.
  if (email.find_first_of("\r\n") != std::string_view::npos) {
    return fail("Invalid email: it contains a line break, which a public key file cannot hold");
  }
  const fs::path folder = ssh_dir();
  if (!entry_exists(folder)) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Failed to create .ssh directory: " + io_error_text(error));
  }
  const fs::path private_path = folder / kGeneratedKeyName;
  const fs::path public_path = folder / (std::string(kGeneratedKeyName) + ".pub");
  // ssh-keygen writes through whatever stands at either name: a link, even a dangling one,
  // would take the new key out of the folder or overwrite the file it points at, and a pipe
  // would hold it up. Only a regular public key file left on its own is replaced.
  if (entry_present(private_path)) return fail(kKeyExists);
  struct stat public_info {};
  if (::lstat(public_path.c_str(), &public_info) == 0 && !S_ISREG(public_info.st_mode)) {
    return fail(
        "Cannot generate the key: id_ed25519.pub in the SSH folder is not a regular file; "
        "remove it first.");
  }

  ProcessSpec spec;
  spec.program = "ssh-keygen";
  spec.args = {"-t", "ed25519", "-C", std::string(email), "-f", path_text(private_path), "-N", ""};
  // No server and no floor: only the time it may take.
  spec.watch = std::make_shared<TransferWatch>(
      TransferBounds{.floor_window = ceiling, .floor_bytes = 0, .ceiling = ceiling});
  auto run = run_process(spec);
  if (!run) {
    return fail("Failed to run ssh-keygen: " + start_failure_cause(run.error(), spec.program) +
                ". Is OpenSSH installed?");
  }
  if (run->stopped) return fail("ssh-keygen failed: it was stopped, " + *run->stopped);
  if (run->exit_code != 0) {
    // Another generation made the key meanwhile: ssh-keygen asked whether to overwrite it,
    // read no answer and left it as it was.
    if (entry_present(private_path)) return fail(kKeyExists);
    return fail("ssh-keygen failed: " + keygen_failure_reason(*run));
  }

  auto text = read_text_file(public_path);
  if (!text) return fail("Key generated but failed to read public key: " + text.error());
  SshKeyInfo key;
  key.key_type = "ed25519";
  key.name = kGeneratedKeyName;
  key.public_key_path = path_text(public_path);
  key.private_key_path = path_text(private_path);
  key.public_key_content = std::string(trim(*text));
  return key;
}

}  // namespace vantrel::ssh
