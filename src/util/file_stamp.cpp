#include "util/file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/file_descriptor.hpp"

namespace vantrel {
namespace {

// A racy file's content is kept whole up to this size (far beyond any configuration file).
constexpr off_t kMostKeptBytes = 16 << 20;
// git's index and commit-graph end with the SHA-1 of everything before it.
constexpr off_t kChecksumBytes = 20;

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

bool read_exactly(int fd, char* into, std::size_t size, off_t at) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, into + done, size - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// What a regular file holds, as `kept` says; nothing for anything else (a pipe is never
// waited on), a file beyond the bound, a checksum of zeros, or a failed read.
std::optional<std::string> kept_content(const std::filesystem::path& file, RacyContent kept) {
  const util::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (kept == RacyContent::whole) {
    if (info.st_size > kMostKeptBytes) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    if (!read_exactly(fd.get(), bytes.data(), bytes.size(), 0)) return std::nullopt;
    return bytes;
  }
  if (info.st_size < kChecksumBytes) return std::nullopt;
  std::string checksum(kChecksumBytes, '\0');
  if (!read_exactly(fd.get(), checksum.data(), checksum.size(),
                    info.st_size - kChecksumBytes)) {
    return std::nullopt;
  }
  // A file written without its checksum (index.skipHash) ends in zeros: no identity.
  if (std::all_of(checksum.begin(), checksum.end(), [](char byte) { return byte == 0; })) {
    return std::nullopt;
  }
  return checksum;
}

}  // namespace

bool FileStamp::changed_since(std::int64_t time_ns) const {
  return exists && std::max(mtime_ns, ctime_ns) >= time_ns;
}

std::string FileStamp::text() const {
  if (!exists) return "-";
  return std::to_string(device) + ',' + std::to_string(inode) + ',' + std::to_string(size) +
         ',' + std::to_string(mtime_ns) + ',' + std::to_string(ctime_ns);
}

FileStamp file_stamp(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  return {true,
          static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size),
          nanoseconds(info.st_mtim),
          nanoseconds(info.st_ctim)};
}

std::int64_t file_clock_now_ns() {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

bool StampedFile::operator==(const StampedFile& other) const {
  if (stamp != other.stamp || racy != other.racy) return false;
  return !racy || (content && other.content && *content == *other.content);
}

std::string StampedFile::text() const {
  std::string text = stamp.text();
  if (racy) {
    text += content ? '\0' + std::to_string(content->size()) + '\0' + *content
                    : std::string(1, '\0') + "unkept";
  }
  return text;
}

StampedFile stamp_file(const std::filesystem::path& file, std::int64_t racy_from_ns,
                       RacyContent kept, const StampedFile* earlier) {
  StampedFile read{file_stamp(file)};
  read.racy = read.stamp.changed_since(racy_from_ns) ||
              (earlier != nullptr && earlier->racy && earlier->stamp == read.stamp);
  // The stamp first, then the content: a change in between shows in the stamp next time.
  if (read.racy) read.content = kept_content(file, kept);
  return read;
}

bool still_as_read(const std::filesystem::path& file, const StampedFile& earlier,
                   RacyContent kept) {
  if (file_stamp(file) != earlier.stamp) return false;
  return !earlier.racy || (earlier.content && kept_content(file, kept) == earlier.content);
}

}  // namespace vantrel
