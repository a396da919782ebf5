#pragma once
// Changing the index the way Git programs do among themselves, holding the index's own lock
// file (index.lock) only for the write: the new index is built beside the index first (files
// hashed, entries changed, the file written under a name of this process's own), then the lock
// is taken and, where the index still is the one the change started from, the new file becomes
// the index as the lock is let go; an index that changed meanwhile has the change made again
// under the lock. A `git add` run at the same moment either waits for us or we for it, neither
// one's work is dropped, and a program stopped while it builds leaves no lock behind.
#include <git2.h>
#include <git2/sys/repository.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "git/lg2/handles.hpp"
#include "git/lg2/index_swap.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// The index as the last change left it, kept between changes of one repository so that a
// change reads the file again only when someone else has written it since (its checksum
// differs). Used by one change at a time (under the repository's change lock).
class KeptIndex {
 public:
  KeptIndex() = default;
  KeptIndex(KeptIndex&&) noexcept = default;
  KeptIndex& operator=(KeptIndex&&) noexcept = default;

  // The kept index when it holds exactly what the index file of `repo` holds now, else null.
  git_index* current(git_repository* repo);

  // How the last change that succeeded went: on the kept index, on the index read afresh, or
  // on the file's bytes (a change offered such a route while the kept index was out of date).
  enum class Route { kept, read, in_place };
  Route last_route() const { return route_; }
  // Off: every change parses the index (tests compare the routes with it).
  void allow_in_place(bool allowed) { in_place_allowed_ = allowed; }
  bool in_place_allowed() const { return in_place_allowed_; }
  // For a change that reads the index without changing it (a commit's tree): the route it took.
  void note_route(Route route) { route_ = route; }

  // The repository handle this index is kept with holds configuration values it read once
  // (libgit2 keeps some for a handle's life), and a change on the file's bytes reads them
  // from the files: `check` tells whether the files still say what the handle holds. Unset:
  // they do (a handle opened for one change).
  void settings_stand_while(std::function<bool()> check) { settings_stand_ = std::move(check); }
  bool settings_stand() const { return !settings_stand_ || settings_stand_(); }

 private:
  friend Status change_index_under_lock(git_repository*, KeptIndex&,
                                        const std::function<Status(git_index*)>&,
                                        const std::function<std::optional<Status>(
                                            const std::filesystem::path&, int)>&);
  lg2::Index index_;
  Route route_ = Route::read;
  bool in_place_allowed_ = true;
  std::function<bool()> settings_stand_;
};

// Runs `change` on the index as it stands on disk and writes the result, which replaces the
// index only while the index is still the one the change saw (else the change runs again once
// index.lock is ours); when `change` fails nothing is written and its error is the answer.
// While the change runs, the repository handle works on that index. Failures to take the lock
// or read the index: "Failed to get index: {}" (an existing lock file named as such, before
// any work); to write it: "Failed to write index: {}".
Status change_index_under_lock(git_repository* repo,
                               const std::function<Status(git_index*)>& change);
// The same, starting from `kept` when it still holds what the file holds, and keeping the
// result there; a change that fails leaves nothing kept.
Status change_index_under_lock(git_repository* repo, KeptIndex& kept,
                               const std::function<Status(git_index*)>& change);

// A change made on the index file's bytes: given the index file (a second name for it that
// stays put while the change runs) and an open, empty file, it writes the whole changed index
// there and answers how that went, or declines (nothing) having written nothing.
using InPlaceChange = std::function<std::optional<Status>(const std::filesystem::path&, int)>;
// The same again, but where `kept` holds an index that someone else's write has put out of
// date (the file would be read whole), `in_place` is tried first; what it writes becomes the
// index, and `kept` stays out of date.
Status change_index_under_lock(git_repository* repo, KeptIndex& kept,
                               const std::function<Status(git_index*)>& change,
                               const InPlaceChange& in_place);

}  // namespace vantrel::git
