#pragma once
// An index file as git writes it (versions 2 to 4), read without libgit2: the paths and stat
// data of its entries, and the tree git records for the whole index. git drops a folder's
// recorded tree whenever an entry below it changes, so when the whole index's record is the
// tree of HEAD, nothing is staged, told without reading a single tree. The file is read
// through a small window, never held whole.
#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/mapped_file.hpp"

namespace vantrel::git {

inline constexpr std::uint64_t kIndexFileLimit = std::uint64_t{1} << 30;

struct IndexFileEntry {
  std::size_t path = 0;  // offset of the NUL-terminated path in IndexFile::paths
  std::uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0;
  std::uint32_t dev = 0, inode = 0, mode = 0, uid = 0, gid = 0, size = 0;
  std::uint16_t flags = 0, flags_extended = 0;
  git_oid id{};
};

// The fixed fields of the index entry whose bytes begin at `entry`: its stat data, object id
// and flags, with the extended flags when its flags say it has them (versions 3 and 4). The
// caller has checked that the entry's bytes are there.
IndexFileEntry index_entry_fields(const unsigned char* entry);

struct IndexFile {
  std::uint32_t count = 0;
  std::string paths;
  std::vector<IndexFileEntry> entries;  // left empty unless asked for
  // No conflict and no entry with extended flags (intent to add, skip-worktree).
  bool plain = true;
  std::optional<git_oid> tree;  // the whole index's recorded tree, when git kept it
};

// Nothing when the file is not a regular file of at most `max_bytes`, is damaged or of an
// unknown form, or needs an extension this reader does not know (a split or sparse index).
std::optional<IndexFile> read_index_file(const std::filesystem::path& file, bool with_entries,
                                         std::uint64_t max_bytes = kIndexFileLimit);

// The same, handing each entry with its path to `each` in the file's order instead of keeping
// them (the entry's `path` offset is unused; the view lives for the call). A file that turns
// out unreadable part-way has had some entries handed over already.
using IndexEntryVisitor = std::function<void(const IndexFileEntry&, std::string_view path)>;
std::optional<IndexFile> walk_index_file(const std::filesystem::path& file,
                                         const IndexEntryVisitor& each,
                                         std::uint64_t max_bytes = kIndexFileLimit);

// An index file mapped whole into memory, read-only: a regular file (never a link) of at most
// `max_bytes` and at least a header and a checksum long. Unmapped when it goes.
class IndexFileMapping {
 public:
  static std::optional<IndexFileMapping> open(const std::filesystem::path& file,
                                              std::uint64_t max_bytes = kIndexFileLimit);

  const unsigned char* data() const { return file_.data(); }
  std::size_t size() const { return file_.size(); }
  // The version its header names; 0 when the header is not an index file's.
  std::uint32_t version() const;

 private:
  explicit IndexFileMapping(util::MappedFile file) : file_(std::move(file)) {}

  util::MappedFile file_;
};

// The same as walk_index_file over a mapped file, handing each entry with its offset in the
// file (where its stat data lie). The path is a view into the mapping where the form stores it
// whole (versions 2 and 3); a version 4 path, stored shortened, lives for the call.
using MappedEntryVisitor =
    std::function<void(const IndexFileEntry&, std::string_view path, std::size_t at)>;
std::optional<IndexFile> walk_index_mapping(const IndexFileMapping& mapping,
                                            const MappedEntryVisitor& each);

// The number of entries the index file's header gives; nothing when it has no such header.
std::optional<std::uint32_t> index_entry_count(const std::filesystem::path& file);

// True when the index file records that its entries, all plain, make up exactly `tree`.
bool index_records_tree(const std::filesystem::path& file, const git_oid& tree,
                        std::uint64_t max_bytes = kIndexFileLimit);

}  // namespace vantrel::git
