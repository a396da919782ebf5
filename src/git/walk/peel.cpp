/*
 * Resolves a reference through libgit2; the peel asks for a commit, so the released object can be
 * retyped as one.
 */
#include "git/walk/peel.hpp"

#include "util/git_error_text.hpp"

namespace vantrel::git {

Result<lg2::Commit> peel_to_commit(git_reference* reference) {
  lg2::Object peeled;
  if (int code = git_reference_peel(lg2::out(peeled), reference, GIT_OBJECT_COMMIT); code < 0) {
    return fail(git_error_text(code));
  }
  return lg2::Commit(reinterpret_cast<git_commit*>(peeled.release()));
}

}  // namespace vantrel::git
