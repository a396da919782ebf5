#include "git/store/index_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "git/store/index_layout.hpp"
#include "util/big_endian.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

using index_layout::kHeaderBytes;
using index_layout::kChecksumBytes;
using index_layout::kFlagsAt;
using index_layout::kStageBits;
using index_layout::kExtendedFlag;

using util::be16;
using util::be32;


// The bytes of a file up to `end` (the data before git's checksum), through a window that
// grows only to hold the longest single piece asked for.
// Over a mapped file, the window is the mapping itself and nothing is copied.
class WindowReader {
 public:
  WindowReader(int fd, std::uint64_t end) : fd_(fd), end_(end) {}
  WindowReader(const unsigned char* mapped, std::uint64_t end)
      : fd_(-1), end_(end), mapped_(mapped) {}

  // The next `count` bytes, valid until the next call; null when they run past the end or
  // cannot be read.
  const unsigned char* peek(std::size_t count) {
    if (count > end_ - position_) return nullptr;
    if (mapped_ != nullptr) return mapped_ + position_;
    if (!fill(count)) return nullptr;
    return window_.get() + at_;
  }
  // The length of the NUL-terminated text `offset` bytes on; nothing when no NUL comes
  // before the end.
  std::optional<std::size_t> text_length(std::size_t offset) {
    if (mapped_ != nullptr) {
      const std::uint64_t left = end_ - position_;
      if (offset >= left) return std::nullopt;
      const void* nul = std::memchr(mapped_ + position_ + offset, 0,
                                    static_cast<std::size_t>(left - offset));
      if (nul == nullptr) return std::nullopt;
      return static_cast<std::size_t>(static_cast<const unsigned char*>(nul) -
                                      (mapped_ + position_)) - offset;
    }
    std::size_t searched = offset;
    while (true) {
      const std::size_t held = size_ - at_;
      if (held > searched) {
        const void* nul = std::memchr(window_.get() + at_ + searched, 0, held - searched);
        if (nul != nullptr) {
          return static_cast<std::size_t>(static_cast<const unsigned char*>(nul) -
                                          (window_.get() + at_)) - offset;
        }
        searched = held;
      }
      const std::uint64_t left = end_ - position_;
      if (held >= left) return std::nullopt;
      if (!fill(static_cast<std::size_t>(std::min<std::uint64_t>(left, held + kStep)))) {
        return std::nullopt;
      }
    }
  }
  void advance(std::size_t count) {
    if (mapped_ != nullptr) {
      position_ += count;
      return;
    }
    const std::size_t held = size_ - at_;
    if (count <= held) {
      at_ += count;
    } else {
      at_ = size_ = 0;
    }
    position_ += count;
  }
  std::uint64_t left() const { return end_ - position_; }
  std::uint64_t position() const { return position_; }

 private:
  static constexpr std::size_t kStep = std::size_t{1} << 16;

  // At least `count` bytes held from the current position.
  bool fill(std::size_t count) {
    if (size_ - at_ >= count) return true;
    if (at_ > 0) {
      std::memmove(window_.get(), window_.get() + at_, size_ - at_);
      size_ -= at_;
      at_ = 0;
    }
    // It starts at 64 KiB: a read's window often lies on pages the process has not touched
    // yet (the first read, another thread's heap), and each of its pages costs a fault; a
    // larger window cost more in faults than the reads it saved.
    if (capacity_ < count) grow(std::max({count, capacity_ * 2, kStep}));
    while (size_ < count) {
      const std::uint64_t next = position_ + size_;
      const auto wanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(capacity_ - size_, end_ - next));
      const ssize_t got = ::pread(fd_, window_.get() + size_, wanted, static_cast<off_t>(next));
      if (got <= 0) return false;
      size_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  // A larger window holding the bytes read so far. Its bytes are left as they come: only
  // those a read has filled are ever looked at, and zeroing the rest first costs a pass over
  // fresh pages on every index read.
  void grow(std::size_t capacity) {
    auto larger = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    if (size_ > 0) std::memcpy(larger.get(), window_.get(), size_);
    window_ = std::move(larger);
    capacity_ = capacity;
  }

  const int fd_;
  const std::uint64_t end_;
  const unsigned char* const mapped_ = nullptr;
  std::uint64_t position_ = 0;  // of the byte at at_
  std::unique_ptr<unsigned char[]> window_;
  std::size_t capacity_ = 0;
  std::size_t at_ = 0, size_ = 0;  // held: [at_, size_)
};

// git's variable-length number of version 4 paths, `at` bytes on; nothing past the end or
// on overflow. `at` ends past the number.
std::optional<std::uint64_t> varint(WindowReader& reader, std::size_t& at) {
  const unsigned char* byte = reader.peek(at + 1);
  if (byte == nullptr) return std::nullopt;
  unsigned char c = byte[at++];
  std::uint64_t value = c & 127;
  while ((c & 128) != 0) {
    if (value >= (std::uint64_t{1} << 56) || (byte = reader.peek(at + 1)) == nullptr) {
      return std::nullopt;
    }
    c = byte[at++];
    value = ((value + 1) << 7) + (c & 127);
  }
  return value;
}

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

// The longest start of the TREE extension its first record can take: an empty path, two
// counts of at most ten digits each with their separators, and the tree's id.
constexpr std::size_t kRootRecordBytes = 1 + 11 + 11 + GIT_OID_RAWSZ;

}  // namespace

IndexFileEntry index_entry_fields(const unsigned char* entry) {
  IndexFileEntry fields;
  fields.ctime_s = be32(entry);
  fields.ctime_ns = be32(entry + 4);
  fields.mtime_s = be32(entry + 8);
  fields.mtime_ns = be32(entry + 12);
  fields.dev = be32(entry + 16);
  fields.inode = be32(entry + 20);
  fields.mode = be32(entry + 24);
  fields.uid = be32(entry + 28);
  fields.gid = be32(entry + 32);
  fields.size = be32(entry + 36);
  std::memcpy(fields.id.id, entry + 40, GIT_OID_RAWSZ);
  fields.flags = be16(entry + kFlagsAt);
  fields.flags_extended = (fields.flags & kExtendedFlag) != 0 ? be16(entry + kFlagsAt + 2) : 0;
  return fields;
}

namespace {

class Parser {
 public:
  Parser(WindowReader& reader, bool with_entries, const IndexEntryVisitor* each,
         const MappedEntryVisitor* each_at = nullptr)
      : reader_(reader), with_entries_(with_entries), each_(each), each_at_(each_at) {}

  std::optional<IndexFile> parse() {
    const unsigned char* header = reader_.peek(kHeaderBytes);
    if (header == nullptr) return std::nullopt;
    const std::uint32_t version = be32(header + 4);
    if (std::memcmp(header, "DIRC", 4) != 0 || version < 2 || version > 4) return std::nullopt;
    file_.count = be32(header + 8);
    reader_.advance(kHeaderBytes);
    if (with_entries_) file_.entries.reserve(file_.count);
    for (std::uint32_t i = 0; i < file_.count; ++i) {
      if (!entry(version)) return std::nullopt;
    }
    while (reader_.left() >= 8) {
      const unsigned char* head = reader_.peek(8);
      if (head == nullptr) return std::nullopt;
      const std::uint64_t length = be32(head + 4);
      if (length > reader_.left() - 8) return std::nullopt;
      // An extension named in capitals may be passed over; any other changes what the
      // entries mean (a split or sparse index).
      if (head[0] < 'A' || head[0] > 'Z') return std::nullopt;
      if (std::memcmp(head, "TREE", 4) == 0) {
        const auto record = static_cast<std::size_t>(std::min<std::uint64_t>(length, kRootRecordBytes));
        const unsigned char* data = reader_.peek(8 + record);
        if (data == nullptr) return std::nullopt;
        file_.tree = root_record(data + 8, record);
      }
      reader_.advance(static_cast<std::size_t>(8 + length));
    }
    if (reader_.left() != 0) return std::nullopt;
    return std::move(file_);
  }

 private:
  bool entry(std::uint32_t version) {
    const unsigned char* fields = reader_.peek(kFlagsAt + 2);
    if (fields == nullptr) return false;
    const std::uint16_t flags = be16(fields + kFlagsAt);
    std::size_t path_at = kFlagsAt + 2;
    std::uint16_t extended = 0;
    if ((flags & kExtendedFlag) != 0) {
      if (version < 3 || (fields = reader_.peek(path_at + 2)) == nullptr) return false;
      extended = be16(fields + path_at);
      path_at += 2;
    }
    if ((flags & kStageBits) != 0 || extended != 0) file_.plain = false;
    std::size_t strip = 0;
    if (version == 4) {
      // The path is what is left of the previous one after dropping some bytes, then more.
      const auto dropped = varint(reader_, path_at);
      if (!dropped || *dropped > path_.size()) return false;
      strip = static_cast<std::size_t>(*dropped);
    }
    const auto length = reader_.text_length(path_at);
    if (!length) return false;
    // Each entry of versions 2 and 3 is padded with 1 to 8 NULs to a multiple of eight bytes.
    const std::size_t whole = version == 4 ? path_at + *length + 1
                                           : (path_at + *length + 8) & ~std::size_t{7};
    fields = reader_.peek(whole);
    if (fields == nullptr) return false;
    const auto* text = reinterpret_cast<const char*>(fields + path_at);
    // Only a version 4 path is built from the one before it.
    std::string_view path(text, *length);
    if (version == 4) {
      path_.resize(path_.size() - strip);
      path_.append(text, *length);
      path = path_;
    }
    if (with_entries_ || each_ != nullptr || each_at_ != nullptr) {
      IndexFileEntry kept = index_entry_fields(fields);
      if (each_ != nullptr) (*each_)(kept, path);
      if (each_at_ != nullptr) (*each_at_)(kept, path, static_cast<std::size_t>(reader_.position()));
      if (with_entries_) {
        kept.path = file_.paths.size();
        file_.paths.append(path).push_back('\0');
        file_.entries.push_back(kept);
      }
    }
    reader_.advance(whole);
    return true;
  }

  WindowReader& reader_;
  const bool with_entries_;
  const IndexEntryVisitor* each_;
  const MappedEntryVisitor* each_at_;
  std::string path_;  // the last entry's path, kept for version 4
  IndexFile file_;
};

// The size of the file open at `fd` when it is a regular file of a size an index can have and
// at most `max_bytes`.
std::optional<std::uint64_t> usable_size(const util::FileDescriptor& fd, std::uint64_t max_bytes) {
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max_bytes ||
      static_cast<std::uint64_t>(info.st_size) < kHeaderBytes + kChecksumBytes) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// Reads the file when it is a regular file of at most `max_bytes`.
std::optional<IndexFile> read(const std::filesystem::path& file, bool with_entries,
                              const IndexEntryVisitor* each, std::uint64_t max_bytes) {
  util::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const auto size = usable_size(fd, max_bytes);
  if (!size) return std::nullopt;
  WindowReader reader(fd.get(), *size - kChecksumBytes);
  return Parser(reader, with_entries, each).parse();
}

}  // namespace

std::optional<IndexFileMapping> IndexFileMapping::open(const std::filesystem::path& file,
                                                       std::uint64_t max_bytes) {
  util::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const auto usable = usable_size(fd, max_bytes);
  if (!usable) return std::nullopt;
  auto mapped = util::MappedFile::map_populated(fd.get(), static_cast<std::size_t>(*usable));
  if (!mapped) return std::nullopt;
  return IndexFileMapping(std::move(*mapped));
}

std::uint32_t IndexFileMapping::version() const {
  if (size() < kHeaderBytes || std::memcmp(data(), "DIRC", 4) != 0) return 0;
  return be32(data() + 4);
}

std::optional<IndexFile> walk_index_mapping(const IndexFileMapping& mapping,
                                            const MappedEntryVisitor& each) {
  if (mapping.size() < kHeaderBytes + kChecksumBytes) return std::nullopt;
  WindowReader reader(mapping.data(), mapping.size() - kChecksumBytes);
  return Parser(reader, false, nullptr, &each).parse();
}

std::optional<IndexFile> read_index_file(const std::filesystem::path& file, bool with_entries,
                                         std::uint64_t max_bytes) {
  return read(file, with_entries, nullptr, max_bytes);
}

std::optional<IndexFile> walk_index_file(const std::filesystem::path& file,
                                         const IndexEntryVisitor& each, std::uint64_t max_bytes) {
  return read(file, false, &each, max_bytes);
}

std::optional<std::uint32_t> index_entry_count(const std::filesystem::path& file) {
  util::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  unsigned char header[kHeaderBytes];
  if (fd.get() < 0 || ::read(fd.get(), header, sizeof header) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, "DIRC", 4) != 0) {
    return std::nullopt;
  }
  return be32(header + 8);
}

bool index_records_tree(const std::filesystem::path& file, const git_oid& tree,
                        std::uint64_t max_bytes) {
  const auto index = read_index_file(file, false, max_bytes);
  return index && index->plain && index->tree && git_oid_equal(&*index->tree, &tree) != 0;
}

}  // namespace vantrel::git
