/*
 * Wraps libcrypto's one-shot base64 and HMAC calls, which work on raw buffers and int lengths, in
 * functions on strings. The code around each call sizes the buffer, keeps lengths in range and
 * cuts the result to its true size.
 */
#include "ssh/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

namespace vantrel::ssh {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Keeps the encoded length, four characters for every three bytes, within the int that
  // EVP_EncodeBlock returns.
  if (bytes.size() > size_t(INT_MAX) / 4 * 3) return {};
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes: 4 bytes need 8
  // characters plus 1, and the resize below drops it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      bytes_of(bytes), int(bytes.size()));
  out.resize(size_t(written));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!is_blank(c)) compact += c;
  }
  // Empty input is valid and decodes to an empty string, unlike malformed text.
  if (compact.empty()) return std::string();
  if (compact.size() % 4 != 0 || compact.size() > size_t(INT_MAX)) return std::nullopt;
  // Padding only at the very end, at most two signs: libcrypto's block decoder would read a
  // '=' elsewhere as zero bits.
  const size_t first_pad = compact.find('=');
  size_t padding = 0;
  if (first_pad != std::string::npos) {
    padding = compact.size() - first_pad;
    if (padding > 2 || compact.find_first_not_of('=', first_pad) != std::string::npos) {
      return std::nullopt;
    }
  }
  std::string out(compact.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      bytes_of(compact), int(compact.size()));
  if (decoded < 0 || size_t(decoded) != out.size()) return std::nullopt;
  // The block decoder counts padding as zero bytes: "TQ==" decodes to 3 bytes, and taking off 2
  // leaves the single "M".
  out.resize(out.size() - padding);
  return out;
}

std::string hmac_sha1(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), int(key.size()), bytes_of(message), message.size(), digest,
           &length) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace vantrel::ssh
