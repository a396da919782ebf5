#pragma once
// The index a handle kept across calls holds. libgit2 reads the index file of a handle again
// when the file changed, in place; when that reading fails half way (a form it does not know,
// such as a split index), the entries it read stay, and a caller that passes over the failure
// works on half an index where a fresh opening fails. So before a kept handle serves a call,
// it lets go of the index it holds when the index file is not the one the call before found
// (its stamp): libgit2 then opens the file afresh when it next needs it, and fails as a fresh
// opening does. An index never read is not read for this.
#include <git2.h>

#include "util/file_stamp.hpp"

namespace vantrel::git {

// The index file's stamp for `repo`.
FileStamp index_file_stamp(git_repository* repo);

// Lets go of the index `repo` holds when the index file's stamp is no longer `seen`, and
// notes the present one there.
void drop_index_if_rewritten(git_repository* repo, FileStamp& seen);

}  // namespace vantrel::git
