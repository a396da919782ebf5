/*
 * Turns revision texts into commits and commits into diffs, messages and hexadecimal ids, all
 * through libgit2. Objects are held in owning handles, so an early return on failure leaves
 * nothing to free by hand.
 */
#include "git/walk/revision.hpp"

#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {

std::string trimmed_commit_message(git_commit* commit) {
  const char* message = git_commit_message(commit);
  if (message == nullptr || !is_valid_utf8(message)) return {};
  return std::string(trim(message));
}

std::string oid_hex(const git_oid* id) {
  // One more than the digits, for the closing NUL that git_oid_tostr writes.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, id);
  return hex;
}

std::string nul_byte_error() { return format_git_error(kNulByteMessage, 0, -1); }

Result<lg2::Commit> find_commit(git_repository* repo, const std::string& revision) {
  // c_str() would end at the NUL, so "HEAD\0x" would be looked up as plain "HEAD".
  if (revision.find('\0') != std::string::npos) {
    return fail("Commit not found '" + revision + "': " + nul_byte_error());
  }
  lg2::Object object;
  if (int code = git_revparse_single(lg2::out(object), repo, revision.c_str()); code < 0) {
    return fail("Commit not found '" + revision + "': " + git_error_text(code));
  }
  lg2::Object peeled;
  // The revision may name any object: an annotated tag is followed to its commit, while a blob
  // fails here with the second error text.
  if (int code = git_object_peel(lg2::out(peeled), object.get(), GIT_OBJECT_COMMIT); code < 0) {
    return fail("Not a commit '" + revision + "': " + git_error_text(code));
  }
  return lg2::Commit(reinterpret_cast<git_commit*>(peeled.release()));
}

Result<lg2::Diff> diff_with_first_parent(git_repository* repo, git_commit* commit,
                                         const git_diff_options* options) {
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit); code < 0) return fail(git_error_text(code));
  // Stays null for a root commit; libgit2 takes a null tree as empty, so every file shows as
  // added.
  lg2::Tree parent_tree;
  if (git_commit_parentcount(commit) > 0) {
    lg2::Commit parent;
    if (int code = git_commit_parent(lg2::out(parent), commit, 0); code < 0) {
      return fail(git_error_text(code));
    }
    if (int code = git_commit_tree(lg2::out(parent_tree), parent.get()); code < 0) {
      return fail(git_error_text(code));
    }
  }
  lg2::Diff diff;
  if (int code = git_diff_tree_to_tree(lg2::out(diff), repo, parent_tree.get(), tree.get(), options);
      code < 0) {
    return fail(git_error_text(code));
  }
  return diff;
}

}  // namespace vantrel::git
