#include "util/json_writer.hpp"

#include <charconv>
#include <cstring>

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

// Whether any of the eight bytes of `word` is not plain ASCII: below 0x20, '"', '\\', or 0x80
// and above. A byte that matches may make the ones above it look as if they match too, which
// only matters for which byte, not whether any.
bool holds_other_than_plain_ascii(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  auto has_zero_byte = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return ((word & kHighs) | below_space | has_zero_byte(word ^ (kOnes * '"')) |
          has_zero_byte(word ^ (kOnes * '\\'))) != 0;
}

// The end of the run of plain ASCII bytes that starts at `s[i]`, read eight bytes at a time.
std::size_t plain_ascii_end(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (holds_other_than_plain_ascii(word)) break;
    i += 8;
  }
  while (i < s.size() && plain_ascii(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Writes `s` escaped at `out`, which has room for six bytes per byte of `s`; gives the end.
// Bytes that need nothing done to them, valid multi-byte characters included, are copied in
// runs; `done` is where the run not yet copied starts.
char* write_escaped(char* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto copy = [&](std::size_t from, std::size_t to) {
    std::memcpy(out, s.data() + from, to - from);
    out += to - from;
  };
  std::size_t done = 0;
  std::size_t i = 0;
  while (true) {
    i = plain_ascii_end(s, i);
    if (i == s.size()) break;
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x80) {
      const int length = sequence_length(s, i);
      if (length > 0) {
        i += static_cast<std::size_t>(length);
        continue;
      }
      copy(done, i);
      std::memcpy(out, kReplacement.data(), kReplacement.size());
      out += kReplacement.size();
      i += static_cast<std::size_t>(-length);
      done = i;
      continue;
    }
    copy(done, i);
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
    done = i;
  }
  copy(done, s.size());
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
    has_items_.back() = true;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  has_items_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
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

}  // namespace vantrel
