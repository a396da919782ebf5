/*
 * Maps a pack and its index into memory, checks that the two belong together, and then answers
 * every lookup by reading the mapped bytes in place. PackFile::offset_of turns an id into an
 * offset, and entry_at turns that offset into a type, a size and a pointer to the stored bytes.
 * That pointer leads into the mapping, so an entry is of use only while its PackFile lives.
 * open_packs leaves out any pair that fails the checks.
 */
#include "git/store/pack_file.hpp"

#include <cstring>
#include <system_error>

#include "util/big_endian.hpp"

namespace vantrel::git {
namespace {

using util::be32;
using util::be64;

constexpr std::size_t kHashBytes = 20;
constexpr std::size_t kIndexHeader = 8;
constexpr std::size_t kFanoutBytes = 256 * 4;
constexpr std::size_t kPackHeader = 12;
constexpr unsigned char kIndexSignature[] = {0xff, 't', 'O', 'c', 0, 0, 0, 2};

}  // namespace

std::optional<PackFile> PackFile::open(const std::filesystem::path& index_path,
                                       const std::filesystem::path& pack_path) {
  auto index = util::MappedFile::open(index_path);
  auto pack = util::MappedFile::open(pack_path);
  if (!index || !pack) return std::nullopt;
  const unsigned char* idx = index->data();
  const std::size_t idx_size = index->size();
  // At least 1072 bytes (8 + 1024 + 40), so the fanout reads below stay inside the file.
  if (idx_size < kIndexHeader + kFanoutBytes + 2 * kHashBytes ||
      std::memcmp(idx, kIndexSignature, sizeof kIndexSignature) != 0) {
    return std::nullopt;
  }
  const unsigned char* fanout = idx + kIndexHeader;
  // The fanout must never fall: offset_of takes its search range from neighbouring entries, and
  // the last entry is the object count.
  for (int i = 1; i < 256; ++i) {
    if (be32(fanout + (i - 1) * 4) > be32(fanout + i * 4)) return std::nullopt;
  }
  const std::uint64_t count = be32(fanout + 255 * 4);
  // Worked out in 64 bits, so a large count cannot wrap. With 3 objects it is 8 + 1024 + 84 + 40 =
  // 1156 bytes; an index of 1172 bytes then holds two 64-bit offsets.
  const std::uint64_t fixed = kIndexHeader + kFanoutBytes + count * (kHashBytes + 4 + 4) + 2 * kHashBytes;
  if (fixed > idx_size || (idx_size - fixed) % 8 != 0) return std::nullopt;

  // The pack: its header names as many objects as the index, and its trailing checksum is the
  // one the index was written for.
  const unsigned char* pk = pack->data();
  const std::size_t pack_size = pack->size();
  if (pack_size < kPackHeader + kHashBytes || std::memcmp(pk, "PACK", 4) != 0) return std::nullopt;
  const std::uint32_t version = be32(pk + 4);
  if ((version != 2 && version != 3) || be32(pk + 8) != count) return std::nullopt;
  if (std::memcmp(pk + pack_size - kHashBytes, idx + idx_size - 2 * kHashBytes, kHashBytes) != 0) {
    return std::nullopt;
  }

  PackFile file(std::move(*index), std::move(*pack));
  file.count_ = static_cast<std::uint32_t>(count);
  file.fanout_ = file.index_.data() + kIndexHeader;
  file.ids_ = file.fanout_ + kFanoutBytes;
  file.offsets_ = file.ids_ + count * kHashBytes + count * 4;  // past the CRCs
  file.large_ = file.offsets_ + count * 4;
  file.large_offsets_ = (idx_size - fixed) / 8;
  return file;
}

std::optional<std::uint64_t> PackFile::offset_of(const git_oid& id) const {
  const unsigned first = id.id[0];
  // Ids starting with byte n fill the places from fanout[n-1] up to fanout[n]. With 5 and 9 there,
  // only places 5 to 8 are searched.
  std::uint32_t low = first == 0 ? 0 : be32(fanout_ + (first - 1) * 4);
  std::uint32_t high = be32(fanout_ + first * 4);
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const int order = std::memcmp(ids_ + std::size_t{middle} * kHashBytes, id.id, kHashBytes);
    if (order < 0) {
      low = middle + 1;
    } else if (order > 0) {
      high = middle;
    } else {
      const std::uint32_t small = be32(offsets_ + std::size_t{middle} * 4);
      // With the top bit set, the other 31 bits are a place in the 64-bit table: 0x80000001 means
      // its second offset.
      if ((small & 0x80000000u) == 0) return small;
      const std::size_t large = small & 0x7fffffffu;
      if (large >= large_offsets_) return std::nullopt;
      return be64(large_ + large * 8);
    }
  }
  return std::nullopt;
}

std::optional<PackEntry> PackFile::entry_at(std::uint64_t offset) const {
  const std::size_t end = pack_.size() - kHashBytes;
  if (offset < kPackHeader || offset >= end) return std::nullopt;
  const unsigned char* p = pack_.data() + offset;
  const unsigned char* limit = pack_.data() + end;
  PackEntry entry;
  entry.type = (*p >> 4) & 7;
  entry.size = *p & 15;
  unsigned shift = 4;
  // The size comes low bits first: 4 from the first byte, then 7 from each further one. Bytes 0xb5
  // 0x0a give type 3 and size 5 + (10 << 4) = 165.
  while ((*p & 0x80) != 0) {
    // Eight further bytes are taken at most, which makes 60 bits; a ninth would come at shift 60
    // and is refused.
    if (++p == limit || shift > 57) return std::nullopt;
    entry.size |= std::uint64_t{*p & 0x7fu} << shift;
    shift += 7;
  }
  ++p;
  entry.data = p;
  entry.available = static_cast<std::size_t>(limit - p);
  return entry;
}

std::vector<PackFile> open_packs(const std::filesystem::path& objects_dir) {
  std::vector<PackFile> packs;
  std::error_code error;
  // A missing or unreadable folder ends the loop without throwing, and the packs opened so far are
  // returned.
  for (std::filesystem::directory_iterator item(objects_dir / "pack", error), end;
       !error && item != end; item.increment(error)) {
    const auto& path = item->path();
    if (path.extension() != ".idx") continue;
    auto pack_path = path;
    pack_path.replace_extension(".pack");
    if (auto pack = PackFile::open(path, pack_path)) packs.push_back(std::move(*pack));
  }
  return packs;
}

}  // namespace vantrel::git
