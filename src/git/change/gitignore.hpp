#pragma once
// The .gitignore aids: is there one, a suggested text for this project, and storing a text.
#include <git2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// True when anything exists at ".gitignore" in the working folder.
Result<bool> has_gitignore_file(git_repository* repo);

// The fixed sections plus those for the languages and tools found in the working folder or
// the folders directly inside it.
Result<std::string> generate_gitignore_text(git_repository* repo);

// True when an entry of `workdir`, or of a folder directly inside it, matches one of
// `patterns` ("*" is any run of characters within one name; a pattern without it is a name).
bool project_has_file(const std::filesystem::path& workdir, const std::vector<std::string>& patterns);

// Replaces the working folder's .gitignore with `text`, byte for byte.
// "Failed to write .gitignore: {}" with the system's reason.
Status write_gitignore_file(git_repository* repo, const std::string& text);

}  // namespace vantrel::git
