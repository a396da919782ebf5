#pragma once
// The writes a recovery of a cut switch or sync makes, each limited to paths that still hold
// what the cut change wrote (or what was there before it): anything else is an edit made since,
// and is left where it is and named.
#include <git2.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

// The paths a recovery left as it found them (edits made after the cut).
using LeftPaths = std::vector<std::string>;

// The working files a change took from the commit `from` toward `to` get `from`'s content back,
// where they hold `to`'s (or already `from`'s); their index entries are `from`'s again. So
// does the file the checkout was writing when it was cut: one written since `target_noted`
// (when the change noted `to`) that holds the start of `to`'s content and not all of it. The
// others are left and named.
Result<LeftPaths> roll_back_paths(git_repository* repo, const git_oid& from, const git_oid& to,
                                  const std::optional<std::timespec>& target_noted);

// The changes of the auto-stash entry `stash` written back exactly as the entry has them (and,
// with `restore_index`, its staged ones staged), then the entry dropped, provided every path
// the entry changes still holds either what the stash left there (the entry's base) or the
// entry's own version (a pop cut half-way). Otherwise nothing is written, the entry stays, and
// the paths in the way are named.
Result<LeftPaths> put_stash_back_where_untouched(git_repository* repo, const git_oid& stash,
                                                 bool restore_index);

// "a.txt, b.txt and 3 more": the first few of `paths`.
std::string few_of(const LeftPaths& paths);

}  // namespace vantrel::git
