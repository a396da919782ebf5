#include "util/json_writer.hpp"

#include <charconv>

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
  out_.push_back('"');
  escaped(name);
  out_.append("\":");
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  out_.push_back('"');
  escaped(text);
  out_.push_back('"');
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

void JsonWriter::escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run of bytes that need nothing done to them in one piece.
    std::size_t run = i;
    while (run < s.size()) {
      const auto byte = static_cast<unsigned char>(s[run]);
      if (byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80) break;
      ++run;
    }
    out_.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;

    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte >= 0x80) {
      const int length = sequence_length(s, i);
      if (length > 0) {
        out_.append(s.data() + i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
      } else {
        out_.append(kReplacement);
        i += static_cast<std::size_t>(-length);
      }
      continue;
    }
    switch (byte) {
      case '\b': out_.append("\\b"); break;
      case '\t': out_.append("\\t"); break;
      case '\n': out_.append("\\n"); break;
      case '\f': out_.append("\\f"); break;
      case '\r': out_.append("\\r"); break;
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out_.append(escape, sizeof escape);
      }
    }
    ++i;
  }
}

}  // namespace vantrel
