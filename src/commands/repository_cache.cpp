#include "commands/repository_cache.hpp"

#include "git/open/handle_index.hpp"
#include "git/open/repository.hpp"

namespace vantrel::commands {
namespace {

// Calls run concurrently; a few kept handles serve them without reopening, more would only
// hold memory (each keeps its own parsed index).
constexpr std::size_t kKeptHandles = 2;

}  // namespace

RepositoryCache::Handle RepositoryCache::kept_handle(lg2::Repository repo, std::int64_t opened_at) {
  auto config = std::make_shared<const git::ConfigFiles>(
      git::ConfigFiles::read(repo.get(), opened_at, checks_.racy_margin));
  std::string settings = config->text();
  const FileStamp index_seen = git::index_file_stamp(repo.get());
  std::lock_guard lock(mutex_);
  ++openings_;
  return Handle{std::move(repo), std::move(config), std::move(settings), index_seen};
}

Result<RepositoryCache::Handle> RepositoryCache::open_handle() {
  const std::int64_t opened_at = file_clock_now_ns();
  auto opened = git::open_repo(path_);
  if (!opened) return fail(opened.error());
  return kept_handle(std::move(*opened), opened_at);
}

bool RepositoryCache::still_current(const std::shared_ptr<const git::ConfigFiles>& config) const {
  return !checks_.config || (config && config->unchanged());
}

Result<RepositoryCache::Lease> RepositoryCache::lease() {
  while (true) {
    Handle handle;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      handle = std::move(idle_.back());
      idle_.pop_back();
    }
    if (still_current(handle.config)) {
      git::drop_index_if_rewritten(handle.repo.get(), handle.index_seen);
      return Lease(*this, std::move(handle));
    }
    // Opened under a configuration that has changed since: let go.
  }
  auto opened = open_handle();
  if (!opened) return fail(opened.error());
  return Lease(*this, std::move(*opened));
}

Result<RepositoryCache::ForChanges*> RepositoryCache::for_changes() {
  // Only the holder of the change lock comes here: for_changes_ is not used meanwhile.
  if (for_changes_.repo && !still_current(for_changes_.config)) {
    // The index kept with the handle took its settings from it: both go.
    for_changes_ = ForChanges{};
  }
  if (!for_changes_.repo) {
    auto opened = open_handle();
    if (!opened) return fail(opened.error());
    for_changes_.repo = std::move(opened->repo);
    for_changes_.config = std::move(opened->config);
    if (checks_.config) {
      for_changes_.index.settings_stand_while(
          [config = for_changes_.config] { return config->unchanged(); });
    }
  }
  return &for_changes_;
}

void RepositoryCache::adopt(lg2::Repository repo, std::int64_t opened_at) {
  give_back(kept_handle(std::move(repo), opened_at));
}

std::uint64_t RepositoryCache::openings() const {
  std::lock_guard lock(mutex_);
  return openings_;
}

void RepositoryCache::give_back(Handle handle) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kKeptHandles) idle_.push_back(std::move(handle));
}

}  // namespace vantrel::commands
