#pragma once
// One folder's `.gitignore`, looked at as libgit2 will read it: followed through links
// (wherever they lead), never waited on (a pipe or device in its place), read whole only when
// it is a regular file of bounded size. Only system calls: safe on any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::git {

// Why the `.gitignore` in the folder open at `folder_fd` (at `folder` relative to the working
// folder `workdir`, "" for the top) cannot be read as ignore rules; nothing when it can or is
// absent.
// "Cannot read {folder}/.gitignore: line N starts with a form feed or vertical tab, which
// Git's ignore rules cannot hold", "...: not a regular file" (a pipe, socket or device, also
// at the end of a link), "...: file is larger than N bytes".
std::optional<std::string> ignore_file_problem(const std::filesystem::path& workdir, int folder_fd,
                                               const std::string& folder);

// Why the file at `path` (outside the working folder's walk, named `name` in the error)
// cannot be read as ignore rules; nothing when it can or is absent.
std::optional<std::string> outside_ignore_file_problem(const std::filesystem::path& path,
                                                       const std::string& name);

// What a status walk saw of one folder it listed, for the ignore check.
struct SeenFolder {
  std::string path;                      // "" for the top
  bool listed = false;                   // it was there to list: false when it is gone
  std::optional<std::string> problem;    // its `.gitignore`'s, see ignore_file_problem
  bool nested = false;                   // it holds a `.git` (never said of the top)
  std::vector<std::string> subfolders;   // names of the folders in it the index does not know
};

}  // namespace vantrel::git
