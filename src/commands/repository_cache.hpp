#pragma once
// What the application keeps for the open repository between calls: libgit2 handles of it
// (libgit2 rereads the index and references of a kept handle only when their files change)
// the history counts per commit, and the last status with the folders changed since. Dropped
// when the repository is closed or switched; the counts alone are kept by the application
// state for the next opening of the same folder (see AppState::counter_for).
//
// libgit2 reads some configuration values once per handle and keeps them for its life, so a
// kept handle serves a call only while the configuration files it read stand as they stood
// when it was opened (see git::ConfigFiles); otherwise it is let go and a fresh one opened.
#include <git2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "git/status/change_log.hpp"
#include "git/walk/commit_count.hpp"
#include "git/change/locked_index.hpp"
#include "git/lg2/handles.hpp"
#include "git/open/config_files.hpp"
#include "util/file_stamp.hpp"
#include "git/status/status_cache.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

// How kept handles are checked against the configuration files before each use.
struct HandleChecks {
  // Off: a kept handle serves every call, whatever the files say (tests compare with it).
  bool config = true;
  std::chrono::nanoseconds racy_margin = kRacyStampMargin;
};

class RepositoryCache {
 public:
  // `counter`: the counts kept from an earlier opening of the same repository, when there is
  // one (they hold whatever changed since: the counter checks what decides them).
  explicit RepositoryCache(std::string path, HandleChecks checks = {},
                           std::shared_ptr<git::CommitCounter> counter = nullptr)
      : path_(std::move(path)),
        checks_(checks),
        counter_(counter ? std::move(counter) : std::make_shared<git::CommitCounter>()),
        changes_(std::make_shared<git::ChangeLog>(path_)),
        status_(changes_) {}

  const std::string& path() const { return path_; }
  git::CommitCounter& counter() { return *counter_; }
  const std::shared_ptr<git::CommitCounter>& shared_counter() const { return counter_; }
  // Where the working-tree watcher notes changed folders.
  const std::shared_ptr<git::ChangeLog>& changes() { return changes_; }
  git::StatusCache& status() { return status_; }

  // A handle with the configuration files it read and the state of the configuration it holds
  // as text: two handles with the same text hold the same values.
  struct Handle {
    lg2::Repository repo;
    std::shared_ptr<const git::ConfigFiles> config;
    std::string settings;
    FileStamp index_seen;  // the index file as the handle's last call found it
  };

  // One handle for one reading call; it goes back to the cache when the lease ends.
  class Lease {
   public:
    Lease(RepositoryCache& owner, Handle handle) : owner_(&owner), handle_(std::move(handle)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (handle_.repo) owner_->give_back(std::move(handle_));
    }
    git_repository* get() const { return handle_.repo.get(); }
    // The state of the configuration the handle holds (for the status cache).
    const std::string& settings() const { return handle_.settings; }

   private:
    RepositoryCache* owner_;
    Handle handle_;
  };

  // A kept handle when one is free, else a newly opened one ("Failed to open repository: {}").
  // Only calls that leave the index and HEAD alone take one: a kept handle must never hold
  // an index changed in memory and not written.
  Result<Lease> lease();
  // Keeps an already opened handle of this repository for later calls; `opened_at`
  // (file_clock_now_ns) was read just before its opening began.
  void adopt(lg2::Repository repo, std::int64_t opened_at);

  // The handle and index that calls changing the index keep between them (opened on first
  // use, and again, with the index, when the configuration changed). Only a holder of the
  // repository's change lock uses them, one call at a time.
  struct ForChanges {
    lg2::Repository repo;
    git::KeptIndex index;
    std::shared_ptr<const git::ConfigFiles> config;
  };
  Result<ForChanges*> for_changes();

  // How many handles were opened for calls (leases and changes), for tests.
  std::uint64_t openings() const;

 private:
  Handle kept_handle(lg2::Repository repo, std::int64_t opened_at);
  Result<Handle> open_handle();
  bool still_current(const std::shared_ptr<const git::ConfigFiles>& config) const;
  void give_back(Handle handle);

  std::string path_;
  const HandleChecks checks_;
  mutable std::mutex mutex_;
  std::vector<Handle> idle_;
  ForChanges for_changes_;
  std::uint64_t openings_ = 0;
  std::shared_ptr<git::CommitCounter> counter_;
  std::shared_ptr<git::ChangeLog> changes_;
  git::StatusCache status_;
};

}  // namespace vantrel::commands
