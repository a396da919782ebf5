#pragma once
// Writing the tree of the index from the index file's bytes instead of parsing the file into
// libgit2: git records in the file the trees of the folders nothing below has changed in since
// (its TREE extension), so only the folders staged into are built again, as `git commit`
// builds them. The outcome is the tree libgit2's git_index_write_tree writes from the same
// file, with the same checks of every object it names; it is taken only where that holds:
// - a version 2 or 3 index whose checksum holds, entries in strict order, no conflict and no
//   entry carrying extended flags;
// - extensions none but the recorded trees (read as libgit2 reads them) and those libgit2
//   passes over unread;
// - entry modes a tree may hold, no null object id, path names that no check of libgit2's can
//   refuse, and no file and folder of one name side by side;
// - core.ignorecase and core.protectHFS off.
// Anything else declines before an object is written, and the caller parses the index.
#include <git2.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "util/result.hpp"

namespace vantrel::git {

// The tree of the index file at `index_path`, written into the object database of `repo`.
// Nothing: declined, nothing written. An error holds libgit2's text of the failed write. The
// settings are read from the configuration files; `settings_stand`, asked after that, tells
// whether they still say what `repo` holds (else it declines).
std::optional<Result<git_oid>> write_index_file_tree(
    git_repository* repo, const std::filesystem::path& index_path,
    const std::function<bool()>& settings_stand = nullptr);

}  // namespace vantrel::git
