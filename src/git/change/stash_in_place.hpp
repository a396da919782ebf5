#pragma once
// Whether the changes a stash entry holds already stand in the working files and the index:
// a pop cut short after it applied the entry and before it dropped it leaves exactly that.
#include <git2.h>

namespace vantrel::git {

// True when every file the entry changes reads in the working folder as the entry has it (or
// is gone where the entry removed it), and every change it staged is in the index. False as
// well when something cannot be read.
bool stash_already_in_place(git_repository* repo, git_commit* entry);

}  // namespace vantrel::git
