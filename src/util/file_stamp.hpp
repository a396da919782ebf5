#pragma once
// What tells whether a file was replaced, rewritten or touched since it was last looked at:
// where it lives, its size and its times to the nanosecond. Every kept answer that depends on
// a file (a kept repository handle, a kept status, a remembered count) checks it with this
// stamp, and with the same rule for a stamp that cannot vouch for the file.
//
// A write lands in a tick of the file system's clock (two seconds on the coarsest file
// systems); a second write within the same tick, of the same size and into the same inode,
// leaves the stamp as it was. So a file changed within `kRacyStampMargin` of the moment its
// stamp was taken is "racy": what it holds is kept beside the stamp and compared as well.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

struct FileStamp {
  bool exists = false;  // a missing file has nothing else
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;

  // True when the file was written or its inode changed at or after `time_ns`.
  bool changed_since(std::int64_t time_ns) const;
  // One line of text: two stamps with the same text are the same stamp.
  std::string text() const;
};

// The stamp of `file`, links followed; the default stamp when it cannot be looked at.
FileStamp file_stamp(const std::filesystem::path& file);

// The present time as file times count it, in nanoseconds.
std::int64_t file_clock_now_ns();

inline constexpr std::chrono::nanoseconds kRacyStampMargin = std::chrono::seconds(2);

// How a racy file's content is kept: whole (up to a bound), or for a file git ends with the
// checksum of everything before it (the index, the commit-graph) that checksum.
enum class RacyContent { whole, trailing_checksum };

// A file's stamp and, where the stamp cannot vouch for it, what it held just after the stamp
// was taken. Two readings compare equal only when the stamps are equal and, where either is
// racy, so is what both held; a racy file whose content could not be kept (too large, not
// readable) never compares equal to anything.
struct StampedFile {
  FileStamp stamp;
  bool racy = false;
  std::optional<std::string> content;  // when racy

  bool operator==(const StampedFile& other) const;
  // The stamp's text, and the content where racy (equal texts for equal readings; a racy
  // file whose content was not kept is told by its stamp only here, not by ==).
  std::string text() const;
};

// Stamps `file`; racy when it changed at or after `racy_from_ns` (the reading's start less
// kRacyStampMargin), or when `earlier` (the same file's previous reading) was racy with the
// same stamp, so that the two readings' contents are compared.
StampedFile stamp_file(const std::filesystem::path& file, std::int64_t racy_from_ns,
                       RacyContent kept = RacyContent::whole,
                       const StampedFile* earlier = nullptr);

// Whether `file` still stands as `earlier` read it: the same stamp, and for a racy reading,
// the same content.
bool still_as_read(const std::filesystem::path& file, const StampedFile& earlier,
                   RacyContent kept = RacyContent::whole);

}  // namespace vantrel
