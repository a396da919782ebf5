#pragma once
// Whether a working path still holds exactly what a tree has there: how a recovery tells the
// files it wrote itself (or that still hold HEAD's version) from files the user changed since.
#include <git2.h>

#include <filesystem>
#include <string>

namespace vantrel::git {

// True when the working folder has at `path` what `tree` has there, as Git would record it: the
// same content through the clean filters for a file, the same target text for a symbolic link,
// nothing when the tree lacks the path. A path reached through a linked folder, a folder, pipe
// or device where a file belongs, or content that cannot be read, never matches.
bool working_path_matches(git_repository* repo, const std::filesystem::path& workdir,
                          const std::string& path, git_tree* tree);

}  // namespace vantrel::git
