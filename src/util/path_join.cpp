/*
 * Checks a relative path as text and joins it to a folder only when it passes. The checks ask the
 * file system nothing, and the first one that fails decides the error.
 */
#include "util/path_join.hpp"

#include <string>

#include "util/nul_text.hpp"

namespace vantrel {

Status check_path_text(std::string_view path) { return refuse_nul("path", path); }

Status check_relative_path(std::string_view relative) {
  const std::string shown(relative.substr(0, relative.find('\0')));
  if (relative.empty()) return fail("Invalid path: the path is empty");
  if (auto text = check_path_text(relative); !text) return text;
  if (relative.front() == '/' || relative.front() == '\\') {
    return fail("Invalid path '" + shown + "': absolute paths are not allowed");
  }
  size_t start = 0;
  // Both slashes separate components: "a/../b" is refused at the piece from 2 to 4, while "a..b"
  // is a single component and passes. After the last piece `start` becomes size + 1, which ends
  // the loop.
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") {
      return fail("Invalid path '" + shown + "': '..' components are not allowed");
    }
    start = end + 1;
  }
  return {};
}

Result<std::filesystem::path> join_relative_path(const std::filesystem::path& base,
                                                 std::string_view relative) {
  if (auto ok = check_relative_path(relative); !ok) return fail(ok.error());
  return base / std::filesystem::path(std::string(relative));
}

}  // namespace vantrel
