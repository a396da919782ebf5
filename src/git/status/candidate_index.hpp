#pragma once
// An index in memory holding only what a status scan limited to some paths reads of the
// index: every entry those paths reach, every tracked repository (libgit2 looks all of them up
// to tell submodules apart) and every attributes file (libgit2 reads attributes from the index
// as well as from the working files). Scanning those paths against it gives the rows a scan
// against the whole index gives, without holding every entry of a large index in memory.
#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/file_stamp.hpp"
#include "git/lg2/handles.hpp"

namespace vantrel::git {

// `paths`: sorted literal paths, a folder's with a trailing slash. `stamp`: the index file's
// stamp when its entries were judged. An entry whose time is not older than the index file
// is one libgit2 would not take on its stat data alone: it gets a time no file can have, so
// that libgit2 compares its content here too. Nothing when the index cannot be built that way
// (a libgit2 without nanosecond times, an entry libgit2 refuses, an unreadable index file).
std::optional<lg2::Index> candidate_index(const std::filesystem::path& index_file,
                                          const FileStamp& stamp,
                                          const std::vector<std::string>& paths);

}  // namespace vantrel::git
