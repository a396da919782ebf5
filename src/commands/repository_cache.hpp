#pragma once
// What the application keeps for the open repository between calls: libgit2 handles of it
// (libgit2 rereads the index and references of a kept handle only when their files change)
// the history counts per commit, and the last status with the folders changed since. Dropped
// when the repository is closed or switched.
#include <git2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "git/status/change_log.hpp"
#include "git/walk/commit_count.hpp"
#include "git/change/locked_index.hpp"
#include "git/lg2/handles.hpp"
#include "git/status/status_cache.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

class RepositoryCache {
 public:
  explicit RepositoryCache(std::string path)
      : path_(std::move(path)),
        changes_(std::make_shared<git::ChangeLog>(path_)),
        status_(changes_) {}

  const std::string& path() const { return path_; }
  git::CommitCounter& counter() { return counter_; }
  // Where the working-tree watcher notes changed folders.
  const std::shared_ptr<git::ChangeLog>& changes() { return changes_; }
  git::StatusCache& status() { return status_; }

  // One handle for one reading call; it goes back to the cache when the lease ends.
  class Lease {
   public:
    Lease(RepositoryCache& owner, lg2::Repository repo) : owner_(&owner), repo_(std::move(repo)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (repo_) owner_->give_back(std::move(repo_));
    }
    git_repository* get() const { return repo_.get(); }

   private:
    RepositoryCache* owner_;
    lg2::Repository repo_;
  };

  // A kept handle when one is free, else a newly opened one ("Failed to open repository: {}").
  // Only calls that leave the index and HEAD alone take one: a kept handle must never hold
  // an index changed in memory and not written.
  Result<Lease> lease();
  // Keeps an already opened handle of this repository for later calls.
  void adopt(lg2::Repository repo) { give_back(std::move(repo)); }

  // The handle and index that calls changing the index keep between them (opened on first
  // use). Only a holder of the repository's change lock uses them, one call at a time.
  struct ForChanges {
    lg2::Repository repo;
    git::KeptIndex index;
  };
  Result<ForChanges*> for_changes();

 private:
  void give_back(lg2::Repository repo);

  std::string path_;
  std::mutex mutex_;
  std::vector<lg2::Repository> idle_;
  ForChanges for_changes_;
  git::CommitCounter counter_;
  std::shared_ptr<git::ChangeLog> changes_;
  git::StatusCache status_;
};

}  // namespace vantrel::commands
