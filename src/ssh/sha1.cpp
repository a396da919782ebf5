/*
 * Computes SHA-1 incrementally and builds HMAC-SHA-1 from two such runs. Input collects in a
 * 64-byte block, and each full block is folded into five running words. Finishing pads the last
 * block, appends the message length and writes the words out in big-endian order.
 */
#include "ssh/sha1.hpp"

#include <cstring>

namespace vantrel::ssh {
namespace {

// n must stay within 1 to 31, as a shift by 32 is undefined.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

class Sha1 {
 public:
  void update(std::string_view bytes) {
    for (char c : bytes) {
      block_[fill_++] = uint8_t(c);
      if (fill_ == 64) {
        compress();
        fill_ = 0;
      }
    }
    length_ += bytes.size();
  }

  // Padding goes through the same state as the data, so one object yields one digest.
  Sha1Digest finish() {
    uint64_t bit_length = length_ * 8;
    // There is always room for this byte, since update() empties the block as soon as it fills.
    block_[fill_++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte tail makes fill_ 56 and fits in one block; a
    // 56-byte tail makes it 57, so zeros complete this block and the length goes into a second.
    if (fill_ > 56) {
      while (fill_ < 64) block_[fill_++] = 0;
      compress();
      fill_ = 0;
    }
    while (fill_ < 56) block_[fill_++] = 0;
    for (int i = 7; i >= 0; --i) block_[fill_++] = uint8_t(bit_length >> (i * 8));
    compress();
    Sha1Digest out{};
    for (int i = 0; i < 5; ++i) {
      out[i * 4] = uint8_t(h_[i] >> 24);
      out[i * 4 + 1] = uint8_t(h_[i] >> 16);
      out[i * 4 + 2] = uint8_t(h_[i] >> 8);
      out[i * 4 + 3] = uint8_t(h_[i]);
    }
    return out;
  }

 private:
  void compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t(block_[i * 4]) << 24) | (uint32_t(block_[i * 4 + 1]) << 16) |
             (uint32_t(block_[i * 4 + 2]) << 8) | uint32_t(block_[i * 4 + 3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
  }

  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint8_t block_[64] = {};
  size_t fill_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  Sha1 h;
  h.update(bytes);
  return h.finish();
}

Sha1Digest hmac_sha1(std::string_view key, std::string_view message) {
  std::string block_key(key);
  // Hashing must come before the resize, which would cut a long key to 64 bytes. A 100-byte key
  // becomes its 20-byte digest and 44 zeros.
  if (block_key.size() > 64) block_key = digest_bytes(sha1(block_key));
  block_key.resize(64, '\0');
  std::string inner_pad(64, '\0'), outer_pad(64, '\0');
  for (size_t i = 0; i < 64; ++i) {
    inner_pad[i] = char(uint8_t(block_key[i]) ^ 0x36);
    outer_pad[i] = char(uint8_t(block_key[i]) ^ 0x5c);
  }
  Sha1 inner;
  inner.update(inner_pad);
  inner.update(message);
  Sha1 outer;
  outer.update(outer_pad);
  outer.update(digest_bytes(inner.finish()));
  return outer.finish();
}

std::string digest_bytes(const Sha1Digest& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace vantrel::ssh
