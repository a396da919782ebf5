#include "git/index_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

constexpr std::size_t kChecksumBytes = 20;
constexpr std::size_t kFlagsAt = 60;  // stat data (40 bytes) and the object id (20)
constexpr std::uint16_t kStageBits = 0x3000;
constexpr std::uint16_t kExtendedFlag = 0x4000;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The whole file when it is a regular file of at most `max_bytes`.
bool read_whole(const std::filesystem::path& file, std::uint64_t max_bytes, std::string& bytes) {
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
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Where the extensions start, past `count` entries from `at`; 0 when the entries are not
// plain stage-0 entries of a known form.
std::size_t skip_entries(const unsigned char* base, std::size_t end, std::uint32_t version,
                         std::uint32_t count) {
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t flags_at = at + kFlagsAt;
    if (flags_at + 2 > end) return 0;
    const std::uint16_t flags = static_cast<std::uint16_t>((base[flags_at] << 8) | base[flags_at + 1]);
    if ((flags & (kStageBits | kExtendedFlag)) != 0) return 0;
    std::size_t path_at = flags_at + 2;
    if (version == 4) {
      // The path is a count of bytes to drop from the previous one, then what follows.
      while (path_at < end && (base[path_at] & 0x80) != 0) ++path_at;
      ++path_at;
    }
    if (path_at >= end) return 0;
    const auto* nul = static_cast<const unsigned char*>(std::memchr(base + path_at, 0, end - path_at));
    if (nul == nullptr) return 0;
    const auto length = static_cast<std::size_t>(nul - (base + path_at));
    // Versions 2 and 3 pad each entry with 1 to 8 NULs to a multiple of eight bytes.
    at = version == 4 ? path_at + length + 1 : at + ((kFlagsAt + 2 + length + 8) & ~std::size_t{7});
    if (at > end) return 0;
  }
  return at;
}

std::size_t skip_digits(const unsigned char* data, std::size_t at, std::size_t size) {
  const std::size_t start = at;
  while (at < size && data[at] >= '0' && data[at] <= '9') ++at;
  return at > start ? at : 0;
}

// The first record is the whole index's: an empty path, its entry count (-1 when dropped),
// a space, its folder count, a newline, then the tree's id.
bool root_record_is(const unsigned char* data, std::size_t size, const git_oid& tree) {
  if (size < 1 || data[0] != 0) return false;
  std::size_t at = skip_digits(data, 1, size);
  if (at == 0 || at >= size || data[at] != ' ') return false;
  at = skip_digits(data, at + 1, size);
  if (at == 0 || at >= size || data[at] != '\n') return false;
  ++at;
  return size - at >= GIT_OID_RAWSZ && std::memcmp(data + at, tree.id, GIT_OID_RAWSZ) == 0;
}

}  // namespace

bool index_records_tree(const std::filesystem::path& index_file, const git_oid& tree,
                        std::uint64_t max_bytes) {
  std::string bytes;
  if (!read_whole(index_file, max_bytes, bytes) || bytes.size() < 12 + kChecksumBytes) return false;
  const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint32_t version = be32(base + 4);
  if (std::memcmp(base, "DIRC", 4) != 0 || version < 2 || version > 4) return false;
  const std::size_t end = bytes.size() - kChecksumBytes;
  std::size_t at = skip_entries(base, end, version, be32(base + 8));
  if (at == 0) return false;
  while (at + 8 <= end) {
    const std::size_t length = be32(base + at + 4);
    const std::size_t data = at + 8;
    if (length > end - data) return false;
    if (std::memcmp(base + at, "TREE", 4) == 0) return root_record_is(base + data, length, tree);
    at = data + length;
  }
  return false;
}

}  // namespace vantrel::git
