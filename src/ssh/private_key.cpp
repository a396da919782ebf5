#include "ssh/private_key.hpp"

#include "ssh/crypto.hpp"
#include "ssh/putty_key.hpp"
#include "util/small_file.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::ssh {
namespace {

constexpr const char* kPassphraseText =
    "the key is protected by a passphrase, which is not supported";

// libssh asks this for a passphrase: the answer is always no, so nothing ever prompts.
int refuse_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

bool openssh_key_is_encrypted(std::string_view content) {
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
  size_t from = content.find(begin);
  size_t to = content.find(end);
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) return false;
  auto blob = base64_decode(content.substr(from + begin.size(), to - from - begin.size()));
  constexpr std::string_view magic("openssh-key-v1\0", 15);
  if (!blob || !blob->starts_with(magic) || blob->size() < magic.size() + 4) return false;
  std::string_view rest = std::string_view(*blob).substr(magic.size());
  uint32_t n = (uint32_t(uint8_t(rest[0])) << 24) | (uint32_t(uint8_t(rest[1])) << 16) |
               (uint32_t(uint8_t(rest[2])) << 8) | uint32_t(uint8_t(rest[3]));
  if (rest.size() - 4 < n) return false;
  return rest.substr(4, n) != "none";
}

bool pem_key_is_encrypted(std::string_view content) {
  return content.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
         content.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
}

}  // namespace

bool looks_like_putty_key(std::string_view content) {
  return content.starts_with("PuTTY-User-Key-File-");
}

Result<SshKey> load_private_key(const std::filesystem::path& path) {
  auto read = read_small_file(path, bounds::kKeyFileBytes);
  if (!read) return fail(read.error().text);
  std::string content = std::move(*read);

  if (looks_like_putty_key(content)) {
    auto converted = putty_key_to_openssh(content);
    if (!converted) return fail(converted.error());
    content = std::move(*converted);
  } else if (openssh_key_is_encrypted(content) || pem_key_is_encrypted(content)) {
    return fail(kPassphraseText);
  }

  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(content.c_str(), nullptr, refuse_passphrase, nullptr,
                                         &key);
  if (rc != SSH_OK || key == nullptr) {
    return fail("the file holds no private key in a form that can be read");
  }
  return SshKey(key);
}

}  // namespace vantrel::ssh
