#pragma once
// The branches of one kind as libgit2's branch iteration lists them, with the listing carried
// past an entry it cannot read. libgit2 ends its listing of loose references at such an entry
// (a link to nothing), without an error, and drops every reference after it in name order;
// git passes over the broken entry and lists the rest. So does this: the entries libgit2 left
// out are found in the folders themselves, and each broken one is named in the log.
#include <git2.h>

#include <string>
#include <vector>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The short names of the branches `iterator` (of `kind`) lists, "" for a name that is not
// UTF-8: in libgit2's order (the loose references in name order, then the packed ones no
// loose file stands for), as it would be had it not stopped. A failing step of libgit2's
// iteration answers its libgit2 error text.
Result<std::vector<std::string>> iterated_branch_names(git_repository* repo,
                                                       lg2::BranchIterator& iterator,
                                                       git_branch_t kind);

}  // namespace vantrel::git
