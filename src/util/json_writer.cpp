#include "util/json_writer.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence that starts at `s[i]`, or, when it is invalid, minus
// the number of bytes that form the longest valid start of one (at least 1 byte is taken
// when even the first byte is wrong; the byte that broke the sequence is read again).
int sequence_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < length; ++k) {
    if (i + k >= s.size()) return -k;
    const auto byte = static_cast<unsigned char>(s[i + k]);
    if (byte < low || byte > high) return -k;
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

bool plain_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

#if defined(__SSE2__)
// A bit for each of the sixteen bytes at `at` that is not plain ASCII: below 0x20, '"', '\\',
// or 0x80 and above (negative as a signed byte, so below 0x20 too).
unsigned other_than_plain_ascii(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i others =
      _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                   _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(others));
}

// Copies the plain bytes at the start of `s` from `i` on, sixteen at a time; gives how many.
// `out` has room for sixteen bytes more than it keeps.
std::size_t copy_plain_run(char* out, std::string_view s, std::size_t i) {
  std::size_t copied = 0;
  while (s.size() - i - copied >= 16) {
    std::memcpy(out + copied, s.data() + i + copied, 16);
    const unsigned others = other_than_plain_ascii(s.data() + i + copied);
    if (others != 0) return copied + static_cast<std::size_t>(std::countr_zero(others));
    copied += 16;
  }
  return copied;
}
#else
// The word scans below read the first byte in memory as the lowest.
static_assert(std::endian::native == std::endian::little);

// The high bit of each of the eight bytes of `word` that is not plain ASCII: below 0x20, '"',
// '\\', or 0x80 and above. A byte that matches may set the bits of the bytes above it too, so
// the lowest bit set marks the first such byte exactly.
std::uint64_t other_than_plain_ascii(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  auto zero_bytes = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return (word & kHighs) | below_space | zero_bytes(word ^ (kOnes * '"')) |
         zero_bytes(word ^ (kOnes * '\\'));
}

// The same eight bytes at a time.
std::size_t copy_plain_run(char* out, std::string_view s, std::size_t i) {
  std::size_t copied = 0;
  while (s.size() - i - copied >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i + copied, sizeof word);
    std::memcpy(out + copied, &word, sizeof word);
    const std::uint64_t others = other_than_plain_ascii(word);
    if (others != 0) return copied + static_cast<std::size_t>(std::countr_zero(others) / 8);
    copied += 8;
  }
  return copied;
}
#endif

// Writes `s` escaped at `out`, which has room for six bytes per byte of `s`; gives the end.
// Runs of plain ASCII are copied a block at a time as they are scanned (a block is stored
// whole, and only its plain bytes count: six bytes of room per byte cover the rest).
char* write_escaped(char* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t plain = copy_plain_run(out, s, i);
    out += plain;
    i += plain;
    if (i == s.size()) break;
    const auto byte = static_cast<unsigned char>(s[i]);
    if (plain_ascii(byte)) {
      *out++ = s[i++];
      continue;
    }
    if (byte >= 0x80) {
      const int length = sequence_length(s, i);
      if (length > 0) {
        for (int k = 0; k < length; ++k) *out++ = s[i++];
      } else {
        for (char c : kReplacement) *out++ = c;
        i += static_cast<std::size_t>(-length);
      }
      continue;
    }
    *out++ = '\\';
    switch (byte) {
      case '\b': *out++ = 'b'; break;
      case '\t': *out++ = 't'; break;
      case '\n': *out++ = 'n'; break;
      case '\f': *out++ = 'f'; break;
      case '\r': *out++ = 'r'; break;
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0xF];
    }
    ++i;
  }
  return out;
}

}  // namespace

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = 1;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(0);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  has_items_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(0);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  has_items_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  before_value();
  quoted(name, true);
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  quoted(text, false);
}

void JsonWriter::value(bool flag) {
  before_value();
  out_.append(flag ? "true" : "false");
}

void JsonWriter::value(std::uint64_t number) {
  before_value();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::quoted(std::string_view text, bool is_key) {
  // Every byte takes at most six ("\u001f"); the quotes and the colon three more.
  const std::size_t at = out_.size();
  out_.resize_and_overwrite(at + text.size() * 6 + 3, [&](char* data, std::size_t) {
    char* end = data + at;
    *end++ = '"';
    end = write_escaped(end, text);
    *end++ = '"';
    if (is_key) *end++ = ':';
    return static_cast<std::size_t>(end - data);
  });
}

void JsonWriter::text_member(std::string_view name, std::string_view text) {
  before_value();
  const std::size_t at = out_.size();
  out_.resize_and_overwrite(at + (name.size() + text.size()) * 6 + 5, [&](char* data, std::size_t) {
    char* end = data + at;
    *end++ = '"';
    end = write_escaped(end, name);
    *end++ = '"';
    *end++ = ':';
    *end++ = '"';
    end = write_escaped(end, text);
    *end++ = '"';
    return static_cast<std::size_t>(end - data);
  });
}

}  // namespace vantrel
