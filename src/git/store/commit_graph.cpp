/*
 * Reads a commit-graph file into memory and answers from it where a commit stands and who its
 * parents are. Loading hands the bytes to the parser, which checks the header, the chunk table and
 * the chunk sizes once and keeps only offsets into them. Lookups then work by position: an id is
 * turned into one, and parents come back as further positions, which can be turned into ids again.
 * A file that does not pass the checks gives no graph.
 */
#include "git/store/commit_graph.hpp"

#include <cstring>
#include <fstream>
#include <system_error>

#include "util/big_endian.hpp"

namespace vantrel::git {
namespace {

using util::be32;
using util::be64;

constexpr std::size_t kHashBytes = 20;
constexpr std::size_t kDataBytes = kHashBytes + 16;  // tree id, two parents, generation+time
constexpr std::uint32_t kNoParent = 0x70000000;
constexpr std::uint32_t kExtraEdges = 0x80000000;
constexpr std::uint32_t kLastEdge = 0x80000000;

// The array holds four letters and the closing NUL; only the four letters make up the id, read the
// same way as the ids in the file.
std::uint32_t chunk_id(const char (&name)[5]) {
  return be32(reinterpret_cast<const unsigned char*>(name));
}

}  // namespace

std::optional<CommitGraph> CommitGraph::load(const std::filesystem::path& objects_dir,
                                             std::uint64_t max_bytes) {
  const auto file = objects_dir / "info" / "commit-graph";
  std::error_code error;
  // The status is that of the path itself, so a symbolic link is turned down just as a missing
  // file is.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
    return std::nullopt;
  }
  const auto size = std::filesystem::file_size(file, error);
  // The limit is checked before the buffer is allocated, since the whole file is held in memory.
  if (error || size > max_bytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(size, '\0');
  // A file that has become shorter since its size was taken fails this read and gives no graph.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return parse(std::move(bytes));
}

std::optional<CommitGraph> CommitGraph::parse(std::string bytes) {
  CommitGraph graph;
  graph.bytes_ = std::move(bytes);
  const auto* base = reinterpret_cast<const unsigned char*>(graph.bytes_.data());
  const std::size_t size = graph.bytes_.size();
  // Header: signature, version 1, hash version 1 (SHA-1), chunk count, base graph count.
  if (size < 8 || std::memcmp(base, "CGPH", 4) != 0 || base[4] != 1 || base[5] != 1) {
    return std::nullopt;
  }
  const unsigned chunks = base[6];
  if (base[7] != 0) return std::nullopt;  // a graph that builds on others
  // The table has one closing row beyond the chunks, which tells where the last chunk ends. Three
  // chunks give 8 + 4 * 12 = 56.
  const std::size_t table_end = 8 + (std::size_t{chunks} + 1) * 12;
  if (table_end > size) return std::nullopt;

  std::size_t fanout = 0, ids = 0, data = 0, edges = 0;
  std::size_t ids_end = 0, data_end = 0, edges_end = 0;
  for (unsigned i = 0; i < chunks; ++i) {
    const unsigned char* entry = base + 8 + i * 12;
    const std::uint32_t id = be32(entry);
    const std::uint64_t start = be64(entry + 4);
    // A chunk ends where the next row's chunk starts: 12 bytes to the next row, then 4 past its
    // id.
    const std::uint64_t end = be64(entry + 16);
    if (start < table_end || start > end || end > size) return std::nullopt;
    if (id == chunk_id("OIDF")) {
      fanout = start;
      if (end - start != 256 * 4) return std::nullopt;
    } else if (id == chunk_id("OIDL")) {
      ids = start;
      ids_end = end;
    } else if (id == chunk_id("CDAT")) {
      data = start;
      data_end = end;
    } else if (id == chunk_id("EDGE")) {
      edges = start;
      edges_end = end;
    }
  }
  // Zero can stand for a missing chunk because a real one starts at table_end or later. The
  // extra-edge chunk is optional.
  if (fanout == 0 || ids == 0 || data == 0) return std::nullopt;
  const std::uint32_t count = be32(base + fanout + 255 * 4);
  std::uint32_t previous = 0;
  // The counts must not fall. As the last one is the total, each slice taken from them then lies
  // within the id list.
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t value = be32(base + fanout + i * 4);
    if (value < previous) return std::nullopt;
    previous = value;
  }
  if ((ids_end - ids) != std::size_t{count} * kHashBytes) return std::nullopt;
  if ((data_end - data) != std::size_t{count} * kDataBytes) return std::nullopt;
  if ((edges_end - edges) % 4 != 0) return std::nullopt;

  // Offsets rather than pointers are kept, so they stay right when the graph and its bytes are
  // moved.
  graph.count_ = count;
  graph.fanout_ = fanout;
  graph.ids_ = ids;
  graph.data_ = data;
  graph.edges_ = edges;
  graph.edges_count_ = (edges_end - edges) / 4;
  return graph;
}

std::optional<std::uint32_t> CommitGraph::position(const git_oid& id) const {
  const auto* base = reinterpret_cast<const unsigned char*>(bytes_.data());
  const auto* fanout = base + fanout_;
  const unsigned first = id.id[0];
  // The fanout gives the ids whose first byte is at most its index. For first byte 2, with 5 at
  // index 1 and 9 at index 2, the search covers positions 5 to 8.
  std::uint32_t low = first == 0 ? 0 : be32(fanout + (first - 1) * 4);
  std::uint32_t high = be32(fanout + first * 4);
  if (high > count_ || low > high) return std::nullopt;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    const int order = std::memcmp(base + ids_ + std::size_t{middle} * kHashBytes, id.id, kHashBytes);
    if (order == 0) return middle;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return std::nullopt;
}

// The position is not checked here: the caller must pass one below count_, as position() and
// parents() give.
const unsigned char* CommitGraph::id_at(std::uint32_t position) const {
  return reinterpret_cast<const unsigned char*>(bytes_.data()) + ids_ +
         std::size_t{position} * kHashBytes;
}

// Parents are appended to `out`, which is not cleared. On false it may already hold some of them,
// so the caller must not take it as complete.
bool CommitGraph::parents(std::uint32_t position, std::vector<std::uint32_t>& out) const {
  const auto* record = reinterpret_cast<const unsigned char*>(bytes_.data()) + data_ +
                       std::size_t{position} * kDataBytes + kHashBytes;
  const std::uint32_t first = be32(record);
  const std::uint32_t second = be32(record + 4);
  // This comes before the range check, which would otherwise refuse a root commit's marker as a
  // bad position.
  if (first == kNoParent) return true;
  if (first >= count_) return false;
  out.push_back(first);
  if (second == kNoParent) return true;
  if ((second & kExtraEdges) == 0) {
    if (second >= count_) return false;
    out.push_back(second);
    return true;
  }
  // An octopus merge: its second and later parents are listed in the extra-edge chunk.
  for (std::size_t edge = second & ~kExtraEdges; edge < edges_count_; ++edge) {
    const std::uint32_t value =
        be32(reinterpret_cast<const unsigned char*>(bytes_.data()) + edges_ + edge * 4);
    const std::uint32_t parent = value & ~kLastEdge;
    if (parent >= count_) return false;
    out.push_back(parent);
    if (value & kLastEdge) return true;
  }
  // The edges ran out before one marked as last, so the list is broken; a missing extra-edge chunk
  // ends here too.
  return false;
}

}  // namespace vantrel::git
