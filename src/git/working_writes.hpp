#pragma once
// Writing and removing working files without ever following a symbolic link. The working
// folder is opened once; every folder on the way to a file is opened relative to the one before
// it, refusing a link (O_NOFOLLOW), and the file itself is removed or created relative to its
// folder's descriptor, created exclusively so that nothing that stands there is opened. A
// folder swapped for a link while this runs makes the call fail; nothing outside is touched.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/file_descriptor.hpp"
#include "util/result.hpp"

namespace vantrel::git {

enum class WorkingFileKind { regular, executable, link };

class WorkingFolderWrites {
 public:
  // Opens the working folder itself (the path given may pass through links of its own).
  static Result<WorkingFolderWrites> open(const std::filesystem::path& workdir);

  // `replaceable`: folders on the way (relative paths) that were found, before anything was
  // written, to stand as a link or a file where Git records a folder. They are removed (the
  // link itself, never what it points at) and made real folders. Any other entry on the way
  // that is not a real folder fails the write.
  void allow_replacing(std::set<std::string> replaceable) { replaceable_ = std::move(replaceable); }

  // Removes the file, link, pipe or empty folder at `relative` (a folder with files in it
  // stays). True when something stood there.
  Result<bool> remove(std::string_view relative);

  // Puts `content` at `relative`: a regular file with those bytes, or a link whose target text
  // they are. What stands there (a file, a link, a pipe, an empty folder) is removed first;
  // missing folders on the way are made.
  Status write(std::string_view relative, std::string_view content, WorkingFileKind kind);

 private:
  explicit WorkingFolderWrites(int root) : root_(std::make_shared<util::FileDescriptor>(root)) {}

  // The descriptor of the folder holding `relative` and the file's own name, or the error.
  // With `create`, missing folders are made; without, a missing folder gives nothing.
  Result<std::optional<std::pair<std::shared_ptr<util::FileDescriptor>, std::string>>> parent_of(
      std::string_view relative, bool create);

  std::shared_ptr<util::FileDescriptor> root_;
  std::set<std::string> replaceable_;
};

}  // namespace vantrel::git
