#pragma once
// The pieces shared by the changes that work on an index file's bytes instead of parsing it
// into libgit2: the file mapped read-only, its checksum, and the path names that no check of
// libgit2's can refuse.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel::git {

// The index file mapped read-only, with the modification time libgit2 takes as its stamp.
class MappedIndex {
 public:
  // Nothing when the file is missing, is not a regular file, or is too small or too large
  // to be an index.
  static std::optional<MappedIndex> open(const std::filesystem::path& path);
  MappedIndex(MappedIndex&& other) noexcept;
  MappedIndex& operator=(MappedIndex&&) = delete;
  ~MappedIndex();
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  const timespec& stamp() const { return stamp_; }

 private:
  MappedIndex(const unsigned char* data, std::size_t size, timespec stamp)
      : data_(data), size_(size), stamp_(stamp) {}
  const unsigned char* data_;
  std::size_t size_;
  timespec stamp_;
};

// True when the checksum at the file's end is the SHA-1 of everything before it.
bool index_checksum_holds(const MappedIndex& index);

// One entry of a version 2 or 3 index, framed: its path, its flags and the bytes it takes,
// padding included. Nothing when it does not fit before `end` or its name's length disagrees
// with the length its flags record.
struct IndexEntryFrame {
  std::string_view path;
  std::uint16_t flags = 0;
  std::size_t size = 0;
};
std::optional<IndexEntryFrame> index_entry_frame(const unsigned char* data, std::size_t at,
                                                 std::size_t end);

// A path no check of libgit2's refuses, judged conservatively: no component empty, "." or
// "..", holding a backslash, or one a file system may take for ".git" (".GIT", ".git.",
// ".git ", ".git:x", "git~1"). libgit2 refuses an index holding such a name, a tree entry of
// such a name, and a file to be added by one.
bool plain_index_path(std::string_view path);

}  // namespace vantrel::git
