#pragma once
// The working folder of a repository and the files in it, read the way Git sees them. Every
// path from the page that reaches the working folder goes through `inside_working_folder`, and
// every read of a working file through `read_working_file`.
#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::git {

inline constexpr std::string_view kNoWorkingDirectory = "No working directory";

// The largest working file that is read whole (diff view, conflicts, reconciliation).
inline constexpr std::uint64_t kMaxWorkingFileBytes = 100ull * 1024 * 1024;

// The repository's working folder, or "No working directory" for a bare repository.
Result<std::filesystem::path> working_folder(git_repository* repo);

// "Invalid path '{relative}': it is beyond a symbolic link".
std::string beyond_link_text(std::string_view relative);

// The first folder on the way to `relative` (the path itself not included) that stands on disk
// as a symbolic link, as a relative path with "/" separators; nothing when every folder on the
// way that exists is a real folder. `relative` must have passed check_relative_path.
std::optional<std::string> linked_folder_on_the_way(const std::filesystem::path& workdir,
                                                    std::string_view relative);

// `relative` joined to the working folder once it passed the join helper's text checks and,
// on disk, no folder on the way to it is a symbolic link: what the path names then lies inside
// the working folder. The path itself may be a link (Git records it as a link) or may not
// exist yet. Otherwise the error text.
Result<std::filesystem::path> inside_working_folder(const std::filesystem::path& workdir,
                                                    std::string_view relative);

// True when anything stands at `path`, a dangling symbolic link included.
bool entry_exists(const std::filesystem::path& path);

// True for what Git can record or refuse at once: a regular file, a symbolic link or a
// folder. A pipe, socket or device is not: libgit2 would block opening a pipe to hash it.
bool stageable_entry(const std::filesystem::path& path);

// The bytes Git would record for the page path `relative` in the working folder: a regular
// file's content, or a symbolic link's target text (the link is never followed). Refused: a
// path beyond a symbolic link, a folder, a pipe, a device, nothing at all (with the I/O error
// text where the system gives one), and a file larger than kMaxWorkingFileBytes.
Result<std::string> read_working_file(const std::filesystem::path& workdir,
                                      std::string_view relative);

// The size in bytes of the regular file at the page path `relative`; nothing for a path beyond
// a symbolic link, a link, a folder, anything else or nothing at all.
std::optional<std::uint64_t> working_file_size(const std::filesystem::path& workdir,
                                               std::string_view relative);

// The text used when bytes that should be UTF-8 text are not.
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

}  // namespace vantrel::git
