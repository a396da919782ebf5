/*
 * Maps a Git index file read-only and gives the checks needed to read it in place: its checksum,
 * the shape of its paths and the bounds of one entry. index_checksum_holds relies on the minimum
 * size that MappedIndex::open enforces. The path in an IndexEntryFrame is a view into the bytes
 * passed in, so it must not be used after the mapping is gone.
 */
#include "git/change/index_bytes.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "git/store/index_file.hpp"
#include "git/store/index_layout.hpp"
#include "util/big_endian.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

using index_layout::kHeaderBytes;
using index_layout::kChecksumBytes;
using index_layout::kFlagsAt;
using index_layout::kPathAt;

// The low 12 bits of the flags hold the path length; 4095 means "this long or longer".
constexpr std::uint16_t kNameMask = 0x0FFF;

// Refuses, in any letter case, ".git" itself, ".git" followed only by dots and spaces, ".git:"
// with anything after it, and names starting with "git~". ".gitignore" passes, its rest being
// "ignore". An empty rest is caught by the npos test, so front() is not reached on it.
bool plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('\\') != std::string_view::npos) return false;
  auto starts_with = [&](std::string_view prefix) {
    return name.size() >= prefix.size() && ::strncasecmp(name.data(), prefix.data(), prefix.size()) == 0;
  };
  if (starts_with("git~")) return false;
  if (starts_with(".git")) {
    const std::string_view rest = name.substr(4);
    if (rest.find_first_not_of(" .") == std::string_view::npos || rest.front() == ':') return false;
  }
  return true;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<MappedIndex> MappedIndex::open(const std::filesystem::path& path) {
  util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kIndexFileLimit ||
      static_cast<std::size_t>(info.st_size) < kHeaderBytes + kChecksumBytes) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (base == MAP_FAILED) return std::nullopt;
  // The mapping stays valid after the descriptor is closed; from here the object owns it, and
  // moving it leaves null behind so that it is unmapped once.
  return MappedIndex(static_cast<const unsigned char*>(base), size, info.st_mtim);
}

MappedIndex::MappedIndex(MappedIndex&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(other.size_), stamp_(other.stamp_) {}

MappedIndex::~MappedIndex() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

bool index_checksum_holds(const MappedIndex& index) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Cannot wrap below zero, as open() refuses files shorter than header and checksum together.
  const std::size_t body = index.size() - kChecksumBytes;
  return digest && EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr) == 1 &&
         EVP_DigestUpdate(digest.get(), index.data(), body) == 1 &&
         EVP_DigestFinal_ex(digest.get(), sum, &length) == 1 && length == kChecksumBytes &&
         std::memcmp(sum, index.data() + body, kChecksumBytes) == 0;
}

// Empty components fail, so "", "/a", "a//b" and "a/" are all refused.
bool plain_index_path(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (!plain_component(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<IndexEntryFrame> index_entry_frame(const unsigned char* data, std::size_t at,
                                                 std::size_t end) {
  // The order matters: with at past end, the unsigned subtraction would wrap to a huge size.
  if (at > end || end - at < kPathAt + 1) return std::nullopt;
  const unsigned char* entry = data + at;
  const std::uint16_t flags = util::be16(entry + kFlagsAt);
  const char* name = reinterpret_cast<const char*>(entry + kPathAt);
  const std::size_t room = end - at - kPathAt;
  const std::size_t named_length = flags & kNameMask;
  const void* nul =
      std::memchr(name, 0, named_length == kNameMask ? room : std::min(room, named_length + 1));
  if (nul == nullptr) return std::nullopt;
  const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - name);
  // A path must end exactly where its flags say; with the length field at its 4095 limit, the
  // first NUL decides, but no earlier than 4095.
  if (named_length == kNameMask ? length < kNameMask : length != named_length) {
    return std::nullopt;
  }
  // Rounds up to a multiple of 8 with one to eight NUL bytes behind the path: 71 bytes up to its
  // end give 72, and 72 give 80.
  const std::size_t size = (kPathAt + length + 8) & ~std::size_t{7};
  if (size > end - at) return std::nullopt;
  return IndexEntryFrame{std::string_view(name, length), flags, size};
}

}  // namespace vantrel::git
