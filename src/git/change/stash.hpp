#pragma once
// Protecting the user's work around operations that rewrite the working tree: the auto-stash
// and its pop, and safety-snapshot tags.
#include <git2.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::git {

inline constexpr std::string_view kAutoStashMessage = "Vantrel auto-stash";
inline constexpr std::string_view kSafetySnapshotMessage = "Vantrel safety snapshot";

// The id of the newest stash entry, if there is one.
std::optional<git_oid> newest_stash_id(git_repository* repo);

// Stashes staged and unstaged changes of tracked files (untracked files stay where they are).
// True when an entry was made, false when there was nothing to stash. A stash that fails
// leaves the working files as they were (putting back what it already took) and its error
// says where the changes are. Refused before anything is stashed when a file taken out of the
// index still stands in the working folder as an ignored file: a stash would not keep it.
Result<bool> auto_stash(git_repository* repo);

// How a popped stash came back.
enum class PoppedStash {
  as_stashed,       // the index too: staged changes, removals and additions staged again
  index_not_restored  // the staged changes could not be staged again: they came back unstaged
};

// The text for an answer whose stash came back with its staged changes unstaged.
inline constexpr std::string_view kStagingNotRestored =
    "Your uncommitted changes are back, but what was staged could not be staged again as it "
    "was; check what is staged before you commit.";

// What became of an auto-stash found on top of the stash list before a sync or a switch.
struct EarlierAutoStash {
  // Its changes are back in the working files (put back now, or found there already).
  bool put_back = false;
  // For the answer, when there is something to say: the entry stays in the stash, or its
  // staged changes came back unstaged.
  std::optional<std::string> note;
};

// An auto-stash entry on top of the stash list while no operation (merge, rebase...) is under
// way was left by a run that was stopped before it could put it back, or kept by one whose
// changes conflicted. When its changes already stand in the working files (a pop cut before it
// dropped the entry) it is dropped; when it applies cleanly it is popped; otherwise it stays
// in the stash, untouched, and the note names it. The caller goes on in every case.
EarlierAutoStash restore_earlier_auto_stash(git_repository* repo);

// Applies the newest stash entry to the working tree and the index, and drops it; on failure
// the entry stays and nothing was written. When only the index part cannot be merged with the
// present index, the changes come back unstaged (libgit2's plain apply).
Result<PoppedStash> pop_stash(git_repository* repo);

// An annotated tag "safety/%Y-%m-%d-%H%M%S" (local time) on HEAD's commit. Gives back its name.
Result<std::string> create_safety_tag(git_repository* repo);

// The tag name for the local time `when`.
std::string safety_tag_name(std::time_t when);

}  // namespace vantrel::git
