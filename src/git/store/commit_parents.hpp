#pragma once
// The parents of a commit, read from the raw object.
#include <git2.h>

#include <string_view>
#include <vector>

namespace vantrel::git {

// Appends the parent ids that the raw commit `raw` names. False when its header is not of
// the plain form that libgit2 takes both in a walk and as a commit of its own (a tree line,
// parent lines, one or more author lines, a committer line): such a commit is for libgit2
// to judge.
bool read_commit_parents(std::string_view raw, std::vector<git_oid>& parents);

}  // namespace vantrel::git
