#pragma once
// A branch switch or a sync changes HEAD, the index, the working files and the stash in several
// steps; a crash between them would leave the working files half on another branch and the
// user's changes only in the stash. Before its first write such a change leaves a marker in the
// repository's Git folder ("vantrel-change"), updated as it goes and removed when it ends. The
// next open or change finds a marker that was left behind and finishes the change or rolls it
// back, and puts the stashed changes back or names the stash that holds them.
#include <git2.h>

#include <optional>
#include <string>

#include "util/result.hpp"

namespace vantrel::git {

inline constexpr std::string_view kChangeMarkerName = "vantrel-change";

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

// The marker of a change under way: written by `begin`, rewritten by `note_*`, removed when
// this goes (every way out of the change but a crash).
class ChangeInProgress {
 public:
  // Writes the marker for `operation` on `branch`, from HEAD as it is now.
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
  ChangeInProgress(git_repository* repo, ChangeMarker marker)
      : repo_(repo), marker_(std::move(marker)) {}
  git_repository* repo_ = nullptr;
  ChangeMarker marker_;
};

// Finishes or rolls back a change whose marker a crash left behind, then removes the marker.
// Nothing when there was none. A switch or sync that had not moved HEAD's branch is rolled
// back: the files it wrote get HEAD's content again, and the stashed changes are written back
// exactly as they were (staged ones staged). One that had moved it is finished: the stash is
// popped. The answer says what was done; the error names the stash entry that still holds the
// user's changes.
Result<std::optional<std::string>> recover_cut_change(git_repository* repo);

// recover_cut_change for the repository at `path`, opened only when a marker may be there.
Result<std::optional<std::string>> recover_cut_change_at(const std::string& path);

}  // namespace vantrel::git
