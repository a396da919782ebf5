#pragma once
// A merge that a sync left open with conflicts. Once every conflict is marked resolved, the
// next sync concludes it with the merge commit the sync would have made, rather than merging
// again (which would bring the same conflicts back and throw the resolution away).
#include <git2.h>

#include "util/result.hpp"

namespace vantrel::git {

// What was found before the sync's own steps.
enum class OpenMerge { none, concluded };

// Nothing to do when no merge is in progress. A merge of the current branch's copy on origin
// whose conflicts are all resolved gets its merge commit ("Merge remote-tracking branch
// 'origin/{branch}'"). Refused, with nothing changed, while files are still conflicted or when
// the merge is not one the sync started.
Result<OpenMerge> conclude_resolved_sync_merge(git_repository* repo);

}  // namespace vantrel::git
