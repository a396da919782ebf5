#pragma once
// Joins a relative path that came from the page to a folder, refusing anything that could
// leave that folder.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

// Checks any path text from the page before it reaches the file system: no NUL, which the
// system would take as the path's end. Gives "Invalid path '{text up to the NUL}': it contains
// a NUL character".
Status check_path_text(std::string_view path);

// Checks a page-supplied relative path ("/"-separated): not empty, not absolute, no ".."
// component, no NUL, no backslash-drive trick. Gives back the path unchanged or the error text.
Status check_relative_path(std::string_view relative);

// `base` / `relative` after check_relative_path.
Result<std::filesystem::path> join_relative_path(const std::filesystem::path& base,
                                                 std::string_view relative);

}  // namespace vantrel
