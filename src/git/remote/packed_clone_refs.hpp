#pragma once
// A clone's remote-tracking branches and tags written as one packed-refs file, as git's own
// clone writes them, instead of one loose file (and one reflog) per reference.
//
// Installed on the new repository before libgit2's clone fetches into it: the references the
// fetch creates under refs/remotes/ and refs/tags/ are kept in memory (lookups see them) until
// the clone's first other reference step (origin's HEAD, the local branch, HEAD), which writes
// them all at once and hands the repository back to libgit2's own reference store. Where the
// packed file would not hold exactly what the loose writes would (a packed-refs file already
// there, a loose file in the way, a name that libgit2 might refuse as a file, a peel that
// cannot be read), the kept writes are replayed through libgit2's store one by one instead.
#include <git2.h>

#include <cstddef>
#include <memory>

#include "util/result.hpp"

namespace vantrel::git {

enum class CloneRefsRoute {
  none,      // nothing was kept: the fast route was off, or the fetch wrote no reference
  packed,    // written as one packed-refs file
  replayed,  // written by libgit2's store, one loose file per reference
};

struct CloneRefsReport {
  CloneRefsRoute route = CloneRefsRoute::none;
  std::size_t references = 0;  // kept and written
};

// The writer installed on one repository; the report outlives the repository.
class PackedCloneRefs {
 public:
  // Installs the writer on `repo` (just created, holding no reference yet).
  static Result<PackedCloneRefs> install(git_repository* repo);

  // Writes what is still kept (when no other reference step came) and hands the repository
  // back to libgit2's store. Call before the repository is released after a successful clone.
  Status finish();

  const CloneRefsReport& report() const;

  struct State;

 private:
  explicit PackedCloneRefs(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::git
