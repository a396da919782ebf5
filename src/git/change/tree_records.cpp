/*
 * Recursive descent over one byte range, in which every call advances the shared cursor `at`. A
 * record is appended before its folders are read, so the list comes out depth first and parents
 * point to children by index. Names are views into the caller's bytes, which must outlive the
 * records. After a false return, `at` and `records` keep whatever was read up to then.
 */
#include "git/change/tree_records.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace vantrel::git {
namespace {

constexpr std::size_t kMaxTreeDepth = 4096;

// A decimal number as git writes it; -1 only where `may_be_dropped`.
std::optional<std::int64_t> number(const unsigned char* data, std::size_t& at, std::size_t end,
                                   char stop, bool may_be_dropped) {
  if (may_be_dropped && end - at >= 3 && data[at] == '-' && data[at + 1] == '1' &&
      data[at + 2] == stop) {
    at += 3;
    return -1;
  }
  const std::size_t start = at;
  std::int64_t value = 0;
  // Ten digits are enough for INT32_MAX (2147483647); an eleventh ends the loop and then fails the
  // test for `stop`.
  while (at < end && data[at] >= '0' && data[at] <= '9' && at - start < 10) {
    value = value * 10 + (data[at] - '0');
    ++at;
  }
  // "0" passes but "07" does not, and neither does a number without digits.
  if (at == start || at >= end || data[at] != stop || (data[start] == '0' && at - start > 1) ||
      value > INT32_MAX) {
    return std::nullopt;
  }
  ++at;
  return value;
}

bool read_below(const unsigned char* data, std::size_t& at, std::size_t end, std::size_t depth,
                std::vector<TreeRecord>& records) {
  if (depth > kMaxTreeDepth || at >= end) return false;
  const void* nul = std::memchr(data + at, 0, end - at);
  if (nul == nullptr) return false;
  TreeRecord record;
  record.start = at;
  const auto name_end = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - data);
  record.name = std::string_view(reinterpret_cast<const char*>(data + at), name_end - at);
  // Checks both directions: the first record must be unnamed, and those below it must be named.
  if (record.name.empty() != (depth == 0)) return false;
  at = name_end + 1;
  const auto entries = number(data, at, end, ' ', true);
  if (!entries) return false;
  record.counts = at;
  const auto folders = number(data, at, end, '\n', false);
  if (!folders) return false;
  if (*entries >= 0) {
    if (end - at < GIT_OID_RAWSZ) return false;
    std::memcpy(record.id.id, data + at, GIT_OID_RAWSZ);
    at += GIT_OID_RAWSZ;
  } else {
    record.dropped = true;
  }
  record.end = at;
  // An index, not a reference, because the recursive calls grow `records` and may move its
  // elements.
  const std::size_t self = records.size();
  records.push_back(std::move(record));
  for (std::int64_t i = 0; i < *folders; ++i) {
    // The child lands at the current size: with root, a, a/b and c, the root's folders become 1
    // and 3.
    records[self].folders.push_back(records.size());
    if (!read_below(data, at, end, depth + 1, records)) return false;
  }
  return true;
}

}  // namespace

bool read_tree_records(const unsigned char* data, std::size_t& at, std::size_t end,
                       std::vector<TreeRecord>& records) {
  return read_below(data, at, end, 0, records);
}

}  // namespace vantrel::git
