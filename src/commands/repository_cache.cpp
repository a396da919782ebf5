#include "commands/repository_cache.hpp"

#include "git/open/repository.hpp"

namespace vantrel::commands {
namespace {

// Calls run concurrently; a few kept handles serve them without reopening, more would only
// hold memory (each keeps its own parsed index).
constexpr std::size_t kKeptHandles = 2;

}  // namespace

Result<RepositoryCache::Lease> RepositoryCache::lease() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      lg2::Repository repo = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(repo));
    }
  }
  auto opened = git::open_repo(path_);
  if (!opened) return fail(opened.error());
  return Lease(*this, std::move(*opened));
}

Result<RepositoryCache::ForChanges*> RepositoryCache::for_changes() {
  std::lock_guard lock(mutex_);
  if (!for_changes_.repo) {
    auto opened = git::open_repo(path_);
    if (!opened) return fail(opened.error());
    for_changes_.repo = std::move(*opened);
  }
  return &for_changes_;
}

void RepositoryCache::give_back(lg2::Repository repo) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kKeptHandles) idle_.push_back(std::move(repo));
}

}  // namespace vantrel::commands
