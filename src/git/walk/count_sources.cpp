/*
 * Takes a snapshot of the files and the object folder that a commit count depends on, so that a
 * later snapshot can be compared with it. Both files go through read_small_file, where a missing
 * file gives empty text and a failed read gives none, which ends the whole snapshot.
 * shallow_commits works on text alone, so it can parse the very bytes a snapshot holds.
 */
#include "git/walk/count_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "util/file_descriptor.hpp"

namespace vantrel::git {
namespace {

// A shallow file names one commit per line; far beyond any real one.
constexpr off_t kMostSourceBytes = 64 << 20;

// The whole regular file; "" when there is none; none when it cannot be read within the bound.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    // ENOTDIR is a missing file too: if "info" is itself a file, there can be no "info/grafts".
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return std::nullopt;
  }
  struct stat info {};
  // Asked of the open descriptor, so the type and size belong to the very file read below.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMostSourceBytes) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;  // shrank while read: read again next time
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace

std::optional<CountSources> read_count_sources(const std::filesystem::path& common_dir) {
  auto shallow = read_small_file(common_dir / "shallow");
  if (!shallow) return std::nullopt;
  auto grafts = read_small_file(common_dir / "info" / "grafts");
  if (!grafts) return std::nullopt;
  struct stat objects {};
  if (::stat((common_dir / "objects").c_str(), &objects) != 0) return std::nullopt;
  return CountSources{std::move(*shallow), std::move(*grafts),
                      static_cast<std::uint64_t>(objects.st_dev),
                      static_cast<std::uint64_t>(objects.st_ino)};
}

std::optional<OidSet> shallow_commits(const std::string& shallow_text) {
  constexpr std::size_t kHexId = GIT_OID_HEXSZ;
  OidSet commits;
  std::string_view rest(shallow_text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline leaves `end` at npos and takes all the rest; otherwise a
    // 40-digit line removes 41 bytes.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    git_oid id;
    // The length is checked first, so a line ending in "\r" has 41 characters and fails the whole
    // text.
    if (line.size() != kHexId || git_oid_fromstrn(&id, line.data(), kHexId) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    commits.insert(id);
  }
  return commits;
}

}  // namespace vantrel::git
