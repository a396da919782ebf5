/*
 * Packs a file's stat data into one comparable stamp, with times in nanoseconds: 5 s and 7 ns
 * become 5000000007. Links are followed.
 */
#include "git/status/file_stamp.hpp"

#include <sys/stat.h>

namespace vantrel::git {

FileStamp file_stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return {std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
          std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec,
          static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace vantrel::git
