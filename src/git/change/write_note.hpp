#pragma once
// A write that takes Git's lock files ("index.lock", "HEAD.lock", "refs/stash.lock") leaves
// them behind when the program is killed inside it, and every later change is then refused for
// them. Before such a write, a note in the Git folder ("vantrel-writing-…") names the lock
// files it may take. The note is held under `flock` while the write runs and removed after it;
// the lock goes with the descriptor, so a note nobody holds is one a killed program left.
// Of the lock files such a note names, those made after the note was written that no process
// has open are the killed program's own, and are removed. Any other lock file is left alone:
// it may belong to a Git program at work.
#include <git2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::git {

class WriteNote {
 public:
  // Notes the lock files of `files`, named as no_lock_file_held names them ("HEAD", "index",
  // "refs/stash"); a name ending in '/' stands for every lock file under that folder. A note
  // that cannot be written is logged, and the write goes on without it.
  WriteNote(git_repository* repo, const std::vector<std::string>& files);
  WriteNote(const WriteNote&) = delete;
  WriteNote& operator=(const WriteNote&) = delete;
  // Removes the note: the write is over, and its lock files are gone or are someone else's.
  ~WriteNote();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The lock files the auto-stash, a stash pop and a stash drop may take.
std::vector<std::string> stash_lock_files();

// Removes the lock files that notes nobody holds prove to be a killed program's own (see
// above), then those notes. Gives back the lock files removed; each is logged.
std::vector<std::filesystem::path> clear_locks_of_killed_writes(git_repository* repo);

// Whether the Git folder `git_dir` holds any note (read without opening the repository).
bool has_write_notes(const std::filesystem::path& git_dir);

}  // namespace vantrel::git
