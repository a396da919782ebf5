/*
 * Checks a server's host key by taking it from the session, exporting it as base64 and decoding
 * that into the raw blob. The key type is read from the blob itself, and check_host_key then
 * compares both with the known hosts file, recording a first contact.
 */
#include "ssh/client_handler.hpp"

#include <fmt/format.h>

#include "ssh/crypto.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/libssh_handles.hpp"

namespace vantrel::ssh {
namespace {

// The key type named at the start of a public-key blob ("ssh-ed25519", "ecdsa-sha2-nistp256").
std::string blob_key_type(const std::string& blob) {
  if (blob.size() < 4) return {};
  // The length is big-endian: 00 00 00 0b gives 11, so the type is the 11 bytes from offset 4.
  uint32_t n = (uint32_t(uint8_t(blob[0])) << 24) | (uint32_t(uint8_t(blob[1])) << 16) |
               (uint32_t(uint8_t(blob[2])) << 8) | uint32_t(uint8_t(blob[3]));
  if (blob.size() - 4 < n) return {};
  return blob.substr(4, n);
}

}  // namespace

SshClientHandler::SshClientHandler(std::string host, uint16_t port)
    : host_(std::move(host)), port_(port), known_hosts_(default_known_hosts_file()) {}

Status SshClientHandler::verify_host_key(ssh_session session) const {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK || raw == nullptr) {
    return fail("the server showed no host key");
  }
  SshKey key(raw);
  char* encoded = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &encoded) != SSH_OK || encoded == nullptr) {
    return fail("the server's host key cannot be read");
  }
  auto blob = base64_decode(encoded);
  // Freed before the result is looked at, so both outcomes release libssh's string.
  ssh_string_free_char(encoded);
  if (!blob) return fail("the server's host key cannot be read");

  auto verdict = check_host_key(known_hosts_, host_, port_, blob_key_type(*blob), *blob);
  if (!verdict) return fail(verdict.error());
  if (*verdict == HostKeyVerdict::Changed) {
    return fail(changed_host_key_text(host_, port_, known_hosts_));
  }
  // Known and Recorded both end here.
  return {};
}

}  // namespace vantrel::ssh
