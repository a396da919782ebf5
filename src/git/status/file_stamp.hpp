#pragma once
// What tells whether a file was rewritten: its times, size and inode as the file system
// reports them. A missing file has the default stamp.
#include <cstdint>
#include <filesystem>

namespace vantrel::git {

struct FileStamp {
  std::int64_t mtime_ns = -1;
  std::int64_t ctime_ns = -1;
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::filesystem::path& file);

}  // namespace vantrel::git
