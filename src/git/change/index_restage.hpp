#pragma once
// Staging again files the index already tracks, without parsing the index into libgit2: the
// index file's bytes are copied with only those files' entries replaced by their present
// state (and the recorded trees of their folders dropped), exactly as libgit2 writes the index
// after adding each file. It is taken only where the outcome is that to the byte:
// - a version 2 or 3 index whose checksum holds, whose only extension is the recorded trees,
//   with no entry carrying extended flags and entries in strict order;
// - every path a regular file on disk that the index tracks in one plain entry (no conflict);
// - path names that no check of libgit2's can refuse (no ".git"-like or "." names), and no
//   attributes file among them (libgit2 filters the files added after it by its new rules);
// - no other entry that libgit2 would treat as racily clean (changed no earlier than the index
//   file), which its write would check against the working folder;
// - core.ignorecase and core.protectHFS off.
// Anything else declines before a byte is written, and the caller runs the parsed route.
#include <git2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// Writes into `out` (an empty file beside the index) the index at `index_path` with the
// entries of `paths` staged anew. Nothing: declined, nothing written.
// Otherwise the outcome of writing ("Failed to write index: {}"). The settings are read from
// the configuration files; `settings_stand`, asked after that reading, tells whether they
// still say what `repo` holds (libgit2 keeps some for a handle's life, and adds files by
// those): when not, it declines, so that both ways of adding answer alike.
std::optional<Status> restage_in_place(git_repository* repo,
                                       const std::filesystem::path& index_path, int out,
                                       const std::vector<std::string>& paths,
                                       const std::function<bool()>& settings_stand = nullptr);

}  // namespace vantrel::git
