#pragma once
// Where git's index file keeps what: the header, the fixed part of an entry (versions 2-4),
// and the checksum that ends the file. Every reader of the file's bytes names them from here.
#include <cstddef>
#include <cstdint>

namespace vantrel::git::index_layout {

constexpr std::size_t kHeaderBytes = 12;    // "DIRC", the version, the entry count
constexpr std::size_t kChecksumBytes = 20;  // the SHA-1 of everything before it
// An entry: ten 32-bit stat fields (40 bytes), the object id (20), the flags (2), then the
// extended flags (2, when the flags say so) and the path.
constexpr std::size_t kModeAt = 24;
constexpr std::size_t kIdAt = 40;
constexpr std::size_t kFlagsAt = 60;
constexpr std::size_t kPathAt = 62;
constexpr std::uint16_t kExtendedFlag = 0x4000;
constexpr std::uint16_t kStageBits = 0x3000;

}  // namespace vantrel::git::index_layout
