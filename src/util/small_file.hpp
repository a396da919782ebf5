#pragma once
// Reads a small file whole (key files, for one): only a regular file, opened without blocking
// so a named pipe or a device cannot hold the caller up, and never more than a limit.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vantrel {

struct SmallFileError {
  enum class Kind { unreadable, not_regular, too_large };
  Kind kind;
  std::string text;
};

// The bytes of the regular file at `path` (links followed). Fails with the system's text
// when it cannot be opened or read (`unreadable`), "not a regular file" for anything else (a
// pipe, a device; a folder is unreadable, EISDIR), and "file too large" past `limit` bytes.
std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& path,
                                                           std::size_t limit);

// Whether read_small_file would take `path` (the same checks, the same texts), without reading
// it: for a file that another program is given to read.
std::expected<void, SmallFileError> check_small_file(const std::filesystem::path& path,
                                                     std::size_t limit);

}  // namespace vantrel
