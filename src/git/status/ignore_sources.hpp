#pragma once
// The ignore files libgit2 reads for a repository, checked before it reads them: its reader
// never finishes some lines (see ignore_rule_lines), and a pipe in a file's place would block
// its open for ever. The sources are the repository's `info/exclude`, the configured excludes
// file, and the `.gitignore` of every folder a status walks into: the top, every folder that
// holds tracked files, every untracked folder that is not ignored, and everything inside a
// repository nested in the tree (libgit2 looks into those with their own rules). A folder that
// is ignored and holds nothing tracked is never walked into, nor its `.gitignore` read.
#include <git2.h>

#include <string>
#include <vector>

#include "git/status/ignore_file_check.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The whole check. The error names the first source found unreadable: the outside files
// first, then the working folder's in path order, by their path relative to the working
// folder (the outside files by their full path unless they lie in it):
// "Cannot read {file}: line N starts with a form feed or vertical tab, which Git's ignore
// rules cannot hold", "Cannot read {file}: not a regular file" (a pipe, socket or device,
// also at the end of a link), "Cannot read {file}: file is larger than N bytes". A `.gitignore`
// that is a link is checked where it leads, in the working folder or out of it, as libgit2
// follows it there.
Status check_ignore_sources(git_repository* repo);

// The same answer from what a status walk saw of the folders that hold tracked files, all of
// them listed (see status_candidates): only the folders that walk does not list (untracked
// ones that are not ignored, nested repositories) are walked here. `gitlinks`: the tracked
// repositories' paths.
Status check_ignore_sources_seen(git_repository* repo, std::vector<SeenFolder> seen,
                                 const std::vector<std::string>& gitlinks);

// What the whole check finds at or below `paths` (relative to the working folder, "/"
// separated, the top left out): their folders' `.gitignore` files that a status walks into.
// Paths that are not folders, or that a status does not reach, add nothing.
Status check_ignore_files_below(git_repository* repo, const std::vector<std::string>& paths);

// The excludes file a repository yet to be made would read (a clone's checkout reads it).
Status check_default_excludes_file();

// The `.gitignore` files among `paths` as `tree` holds them, before a checkout writes them.
// The same errors, the file named by its path.
Status check_incoming_ignore_files(git_repository* repo, git_tree* tree,
                                   const std::vector<std::string>& paths);

}  // namespace vantrel::git
