#pragma once
// What stands on disk where libgit2 is about to write or remove working files, and must be
// neither followed nor opened. libgit2's checkout, stash and merge follow a symbolic link on the
// way to a file, write a regular file through a link that stands in its own place, and wait for
// ever on a pipe they open. The paths they will touch are listed beforehand and checked here, so
// that the operation refuses before anything is written.
#include <git2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// Both sides' paths of every change between the trees `from` and `to` (a null tree is empty).
Result<std::vector<std::string>> paths_changed_between(git_repository* repo, git_tree* from,
                                                       git_tree* to);

// Every tracked path whose index entry or working copy differs from HEAD: what a stash takes and
// resets to HEAD's version.
Result<std::vector<std::string>> paths_with_local_changes(git_repository* repo);

// The entries that stand in the way of writing `paths` with their content in `written` (null:
// the paths are removed), where `baseline` (null: empty) is what Git records for them now:
// a symbolic link or anything but a folder on the way to a path (named by the link's own path),
// a pipe, socket or device in a path's place, a symbolic link in the place of a file that
// `written` has as a regular file while `baseline` does not record that link (libgit2 would
// write through it), and a folder in the place of a file or link that `written` has, unless
// `baseline` records that folder and it holds only files `baseline` records (libgit2 would
// delete it with what it holds, or stop half-way). A link that `baseline` records and `written` turns into a folder is
// removed by libgit2 before anything goes below it, so it is not in the way. Sorted, each once.
std::vector<std::string> unsafe_entries(const std::filesystem::path& workdir,
                                        const std::vector<std::string>& paths, git_tree* written,
                                        git_tree* baseline);

// unsafe_entries for what a stash resets to HEAD's version (paths_with_local_changes).
Result<std::vector<std::string>> unsafe_for_stash(git_repository* repo);

// The refusal for a non-empty list: "a folder, symbolic link, pipe, socket or device stands
// where files would be written: {names}. Move it out of the way first".
std::string unsafe_entries_text(const std::vector<std::string>& entries);

// The flags libgit2's checkout opens files with: never through a link in the file's place, and
// never waiting on a pipe. A second line of defence behind unsafe_entries.
int checkout_open_flags();

}  // namespace vantrel::git
