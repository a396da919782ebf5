#pragma once
// Peeling references to the objects they lead to.
#include <git2.h>

#include "git/lg2/handles.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The commit `reference` leads to; the error is the libgit2 error text.
Result<lg2::Commit> peel_to_commit(git_reference* reference);

}  // namespace vantrel::git
