#pragma once
// A branch switch or a sync changes HEAD, the index, the working files and the stash in several
// steps; a crash between them would leave the working files half on another branch and the
// user's changes only in the stash. Before its first write such a change leaves a marker in the
// repository's Git folder ("vantrel-change"), held under a lock for as long as it runs (see
// change_marker_file.hpp), updated as it goes and removed when it ends. The next open or change
// finds a marker that nobody holds any more and finishes the change or rolls it back, writing
// only over paths that still hold what the cut change wrote (or HEAD's version), and puts the
// stashed changes back or names the stash that holds them.
#include <git2.h>

#include <optional>
#include <string>

#include "git/change/change_guard.hpp"
#include "git/change/change_marker_file.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// What the marker says about the change under way.
struct ChangeMarker {
  std::string operation;  // "switch" or "sync"
  std::string branch;     // the branch switched to, or the branch synced
  std::string from_ref;   // HEAD's reference when the change began
  git_oid from{};         // HEAD's commit then
  std::optional<git_oid> to;            // the commit the working files are being taken to
  std::optional<git_oid> stash_before;  // the newest stash entry before the auto-stash
  std::optional<git_oid> stash;         // the auto-stash entry, once made
};

// The marker of a change under way: written and held by `begin`, rewritten by `note_*`,
// removed when this goes (every way out of the change but a crash).
class ChangeInProgress {
 public:
  // Writes the marker for `operation` on `branch`, from HEAD as it is now. kChangeUnderWay
  // while another program's change holds the marker.
  static Result<ChangeInProgress> begin(git_repository* repo, std::string operation,
                                        std::string branch);
  ChangeInProgress(ChangeInProgress&& other) noexcept;
  ChangeInProgress& operator=(ChangeInProgress&&) = delete;
  ~ChangeInProgress();

  // After the auto-stash made its entry.
  void note_stash();
  // Before the first working file is written on the way to `to`.
  Status note_target(const git_oid& to);

 private:
  ChangeInProgress(git_repository* repo, ChangeMarker marker, HeldMarker held, ChangeGuard guard)
      : repo_(repo), marker_(std::move(marker)), held_(std::move(held)), guard_(std::move(guard)) {}
  git_repository* repo_ = nullptr;
  ChangeMarker marker_;
  HeldMarker held_;
  ChangeGuard guard_;
};

// First removes the lock files that a write killed half-way provably left (write_note.hpp).
// Finishes or rolls back a change whose marker a crash left behind, then removes the marker.
// Nothing when there was none; kChangeUnderWay while a live change holds it. A switch or sync
// that had not moved HEAD's branch is rolled back: the files it wrote get HEAD's content again,
// and the stashed changes are written back exactly as they were (staged ones staged). One that
// had brought HEAD to its end is finished: the stash is put back. A path that holds anything
// but what the change wrote or HEAD had (an edit made since) is left and named; the stash is
// then kept and named. Where HEAD is neither where the change began nor where it was going,
// nothing is rolled back or put back. The answer says what was done and what was left; the
// error names the stash entry that still holds the user's changes.
Result<std::optional<std::string>> recover_cut_change(git_repository* repo);

// recover_cut_change for the repository at `path`, opened only when a marker may be there.
Result<std::optional<std::string>> recover_cut_change_at(const std::string& path);

}  // namespace vantrel::git
