#pragma once
// The working folder of a repository and the files in it, read the way Git sees them.
#include <git2.h>

#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace vantrel::git {

inline constexpr std::string_view kNoWorkingDirectory = "No working directory";

// The repository's working folder, or "No working directory" for a bare repository.
Result<std::filesystem::path> working_folder(git_repository* repo);

// True when anything stands at `path`, a dangling symbolic link included.
bool entry_exists(const std::filesystem::path& path);

// True for what Git can record or refuse at once: a regular file, a symbolic link or a
// folder. A pipe, socket or device is not: libgit2 would block opening a pipe to hash it.
bool stageable_entry(const std::filesystem::path& path);

// The bytes Git would record for the entry at `path`: a regular file's content, or a
// symbolic link's target text (the link is never followed). Anything else (a folder, a
// pipe, a device, nothing at all) is an error, with the I/O error text where the system
// gives one.
Result<std::string> read_worktree_entry(const std::filesystem::path& path);

// The text used when bytes that should be UTF-8 text are not.
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

}  // namespace vantrel::git
