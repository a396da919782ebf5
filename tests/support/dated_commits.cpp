/*
 * Writes a commit object's text by hand and stores it through libgit2's object database, so dates
 * and parents come straight from the caller and neither index nor work tree is touched.
 */
#include "support/dated_commits.hpp"


#include <stdexcept>

namespace vantrel::test {

std::string write_dated_commit(git_repository* repo, std::int64_t seconds,
                               const std::vector<std::string>& parents,
                               const std::string& message) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) throw std::runtime_error("no object database");
  git_oid tree;
  // Zero bytes of tree data are the empty tree, stored here so that the commit names an object
  // this repository has.
  const int wrote_tree = git_odb_write(&tree, odb, "", 0, GIT_OBJECT_TREE);
  char hex[GIT_OID_HEXSZ + 1];
  std::string body = "tree " + std::string(git_oid_tostr(hex, sizeof hex, &tree)) + "\n";
  for (const auto& parent : parents) body += "parent " + parent + "\n";
  const std::string who = " <dated@example.test> " + std::to_string(seconds) + " +0000\n";
  body += "author Dated" + who + "committer Dated" + who + "\n" + message + "\n";
  git_oid id;
  const int wrote = git_odb_write(&id, odb, body.data(), body.size(), GIT_OBJECT_COMMIT);
  git_odb_free(odb);
  if (wrote_tree != 0 || wrote != 0) throw std::runtime_error("cannot write a commit");
  return git_oid_tostr(hex, sizeof hex, &id);
}

}  // namespace vantrel::test
