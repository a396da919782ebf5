/*
 * Parses git's index file directly from its bytes instead of loading it through libgit2. The file
 * is read whole, then Parser checks the header, walks the entries and the extensions after them,
 * and accepts the result only if it ends exactly where the trailing checksum begins. A form it
 * doesn't know yields no value rather than a partial one. Conflicts and extended flags don't stop
 * the parse but clear `plain`, which index_records_tree needs set before it believes the recorded
 * tree. The entry count alone can be had from the header, without the parser.
 */
#include "git/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "util/big_endian.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

using util::be16;
using util::be32;

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kChecksumBytes = 20;
constexpr std::size_t kFlagsAt = 60;  // stat data (40 bytes) and the object id (20)
// A nonzero stage marks one side of an unresolved merge conflict.
constexpr std::uint16_t kStageBits = 0x3000;
// Set when a second 16-bit flags word follows the first, which moves the path two bytes on.
constexpr std::uint16_t kExtendedFlag = 0x4000;

// The whole file when it is a regular file of at most `max_bytes`.
bool read_whole(const std::filesystem::path& file, std::uint64_t max_bytes, std::string& bytes) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link. Type and size are then
  // taken from the open descriptor, so they describe the same file that is read.
  util::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return false;
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    // Short reads just continue the loop, but an end of file before the expected size means the
    // file shrank, and a partial index must not be parsed.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// git's variable-length number of version 4 paths; nothing past `end` or on overflow.
std::optional<std::uint64_t> varint(const unsigned char* base, std::size_t& at, std::size_t end) {
  if (at >= end) return std::nullopt;
  unsigned char c = base[at++];
  std::uint64_t value = c & 127;
  while ((c & 128) != 0) {
    // Below 2^56, adding one and shifting by seven gives at most 2^63, so the next step can't
    // overflow 64 bits.
    if (at >= end || value >= (std::uint64_t{1} << 56)) return std::nullopt;
    c = base[at++];
    // The added one keeps longer forms from repeating values of shorter ones: bytes 0x80 0x00 give
    // 128, and 0x81 0x00 give (1 + 1) * 128 = 256.
    value = ((value + 1) << 7) + (c & 127);
  }
  return value;
}

// Returns the position after the digits, or 0 when there are none. 0 is free to mean failure
// because callers start at 1 or later. A count of -1 stops at its minus sign, which is how a
// dropped record ends up with no tree.
std::size_t skip_digits(const unsigned char* data, std::size_t at, std::size_t size) {
  const std::size_t start = at;
  while (at < size && data[at] >= '0' && data[at] <= '9') ++at;
  return at > start ? at : 0;
}

// The first record is the whole index's: an empty path, its entry count (-1 when dropped),
// a space, its folder count, a newline, then the tree's id.
std::optional<git_oid> root_record(const unsigned char* data, std::size_t size) {
  if (size < 1 || data[0] != 0) return std::nullopt;
  std::size_t at = skip_digits(data, 1, size);
  if (at == 0 || at >= size || data[at] != ' ') return std::nullopt;
  at = skip_digits(data, at + 1, size);
  if (at == 0 || at >= size || data[at] != '\n') return std::nullopt;
  ++at;
  if (size - at < GIT_OID_RAWSZ) return std::nullopt;
  git_oid id;
  std::memcpy(id.id, data + at, GIT_OID_RAWSZ);
  return id;
}

// Holds a pointer into the caller's bytes, so they must outlive it, and they must number at least
// 32 or end_ would wrap below zero. parse() moves the result out and is meant for one call per
// object.
class Parser {
 public:
  Parser(const std::string& bytes, bool with_entries)
      : base_(reinterpret_cast<const unsigned char*>(bytes.data())),
        end_(bytes.size() - kChecksumBytes),
        with_entries_(with_entries) {}

  std::optional<IndexFile> parse() {
    const std::uint32_t version = be32(base_ + 4);
    if (std::memcmp(base_, "DIRC", 4) != 0 || version < 2 || version > 4) return std::nullopt;
    file_.count = be32(base_ + 8);
    if (with_entries_) file_.entries.reserve(file_.count);
    std::size_t at = kHeaderBytes;
    for (std::uint32_t i = 0; i < file_.count; ++i) {
      if (!entry(version, at)) return std::nullopt;
    }
    // `at` never passes end_, so the subtraction below can't wrap and a length is checked before
    // it is used to advance.
    while (at + 8 <= end_) {
      const unsigned char* signature = base_ + at;
      const std::size_t length = be32(base_ + at + 4);
      const std::size_t data = at + 8;
      if (length > end_ - data) return std::nullopt;
      // An extension named in capitals may be passed over; any other changes what the
      // entries mean (a split or sparse index).
      if (signature[0] < 'A' || signature[0] > 'Z') return std::nullopt;
      if (std::memcmp(signature, "TREE", 4) == 0) file_.tree = root_record(base_ + data, length);
      at = data + length;
    }
    // One to seven leftover bytes can't hold an extension header, so the file is refused.
    if (at != end_) return std::nullopt;
    return std::move(file_);
  }

 private:
  bool entry(std::uint32_t version, std::size_t& at) {
    const std::size_t start = at;
    // The fixed part is 62 bytes: 40 of stat data, 20 of object id and 2 of flags.
    if (end_ - start < kFlagsAt + 2) return false;
    const unsigned char* fields = base_ + start;
    const std::uint16_t flags = be16(fields + kFlagsAt);
    std::size_t path_at = start + kFlagsAt + 2;
    std::uint16_t extended = 0;
    if ((flags & kExtendedFlag) != 0) {
      if (version < 3 || end_ - path_at < 2) return false;
      extended = be16(base_ + path_at);
      path_at += 2;
    }
    if ((flags & kStageBits) != 0 || extended != 0) file_.plain = false;
    std::size_t strip = 0;
    if (version == 4) {
      // The path is what is left of the previous one after dropping some bytes, then more.
      const auto dropped = varint(base_, path_at, end_);
      // path_ still holds the previous entry's path. It is empty before the first entry, which can
      // therefore drop nothing.
      if (!dropped || *dropped > path_.size()) return false;
      strip = static_cast<std::size_t>(*dropped);
    }
    if (path_at >= end_) return false;
    const auto* nul = static_cast<const unsigned char*>(std::memchr(base_ + path_at, 0, end_ - path_at));
    if (nul == nullptr) return false;
    const auto length = static_cast<std::size_t>(nul - (base_ + path_at));
    if (version == 4) {
      // With "src/a.cpp" before, dropping 5 bytes and appending "b.cpp" gives "src/b.cpp". This
      // must happen even when entries aren't kept, since the next path builds on it.
      path_.resize(path_.size() - strip);
      path_.append(reinterpret_cast<const char*>(base_ + path_at), length);
      at = path_at + length + 1;
    } else {
      path_.assign(reinterpret_cast<const char*>(base_ + path_at), length);
      // Each entry is padded with 1 to 8 NULs to a multiple of eight bytes.
      at = start + ((path_at - start + length + 8) & ~std::size_t{7});
      // Rounding up can pass end_ although the NUL was found before it. After 62 fixed bytes, a
      // 9-byte path ends at 71 and the entry at 72; a 10-byte path ends at 72 and the entry at 80.
      if (at > end_) return false;
    }
    if (with_entries_) {
      IndexFileEntry kept;
      // An offset into `paths`, taken before the path is appended below. Unlike a pointer, it
      // stays valid when the string reallocates.
      kept.path = file_.paths.size();
      kept.ctime_s = be32(fields);
      kept.ctime_ns = be32(fields + 4);
      kept.mtime_s = be32(fields + 8);
      kept.mtime_ns = be32(fields + 12);
      kept.dev = be32(fields + 16);
      kept.inode = be32(fields + 20);
      kept.mode = be32(fields + 24);
      kept.uid = be32(fields + 28);
      kept.gid = be32(fields + 32);
      kept.size = be32(fields + 36);
      kept.flags = flags;
      kept.flags_extended = extended;
      file_.paths.append(path_).push_back('\0');
      file_.entries.push_back(kept);
    }
    return true;
  }

  const unsigned char* base_;
  const std::size_t end_;
  const bool with_entries_;
  std::string path_;  // the last entry's path
  IndexFile file_;
};

}  // namespace

std::optional<IndexFile> read_index_file(const std::filesystem::path& file, bool with_entries,
                                         std::uint64_t max_bytes) {
  std::string bytes;
  // Parser relies on this minimum for its header reads and for finding the end.
  if (!read_whole(file, max_bytes, bytes) || bytes.size() < kHeaderBytes + kChecksumBytes) {
    return std::nullopt;
  }
  return Parser(bytes, with_entries).parse();
}

// Reads only 12 bytes, so the cost doesn't grow with the index. The count is the header's claim;
// neither the version nor the entries are checked.
std::optional<std::uint32_t> index_entry_count(const std::filesystem::path& file) {
  util::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  unsigned char header[kHeaderBytes];
  if (fd.get() < 0 || ::read(fd.get(), header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, "DIRC", 4) != 0) {
    return std::nullopt;
  }
  return be32(header + 8);
}

// The extensions lie after the entries, so these must still be walked, though none are kept. A
// missing or dropped record gives false, the same as a different tree.
bool index_records_tree(const std::filesystem::path& file, const git_oid& tree,
                        std::uint64_t max_bytes) {
  const auto index = read_index_file(file, false, max_bytes);
  return index && index->plain && index->tree && git_oid_equal(&*index->tree, &tree) != 0;
}

}  // namespace vantrel::git
