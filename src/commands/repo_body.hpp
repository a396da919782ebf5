#pragma once
// The common steps of a command body: the current repository looked up (in-task bodies),
// opened afresh for this call alone, one operation run on it, and the repository released
// before the answer, on success and failure alike.
#include <git2.h>

#include <string>
#include <type_traits>

#include "commands/app_state.hpp"
#include "git/change/locked_index.hpp"
#include "git/open/repository.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

// Opens the repository at `path` and runs `operation(git_repository*)` on it.
template <class Operation>
auto on_repo_at(const std::string& path, Operation&& operation)
    -> std::invoke_result_t<Operation, git_repository*> {
  auto repo = git::open_repo(path);
  if (!repo) return fail(repo.error());
  return operation(repo->get());
}

// Runs `operation(git_repository*, RepositoryCache&)` on a handle kept by `cache`, for calls
// that only read the repository.
template <class Operation>
auto on_kept_repo(RepositoryCache& cache, Operation&& operation)
    -> std::invoke_result_t<Operation, git_repository*, RepositoryCache&> {
  auto lease = cache.lease();
  if (!lease) return fail(lease.error());
  return operation(lease->get(), cache);
}

// The same on the current repository; its lookup errors come first and open nothing.
template <class Operation>
auto on_current_kept_repo(AppState& state, Operation&& operation)
    -> std::invoke_result_t<Operation, git_repository*, RepositoryCache&> {
  auto cache = state.current_repo_cache();
  if (!cache) return fail(cache.error());
  return on_kept_repo(**cache, std::forward<Operation>(operation));
}

// Runs `operation(git_repository*, git::KeptIndex&)` for a call that changes the index of the
// repository at `path`, under its change lock: on the handle and index kept for changes when
// `path` is the current repository, else on a handle and index of the call's own.
template <class Operation>
auto on_repo_for_change(AppState& state, const std::string& path, Operation&& operation)
    -> std::invoke_result_t<Operation, git_repository*, git::KeptIndex&> {
  auto cache = state.current_repo_cache();
  if (cache && (*cache)->path() == path) {
    auto kept = (*cache)->for_changes();
    if (!kept) return fail(kept.error());
    return operation((*kept)->repo.get(), (*kept)->index);
  }
  git::KeptIndex once;
  return on_repo_at(path, [&](git_repository* repo) { return operation(repo, once); });
}

// The same on the current repository; its lookup errors come first and open nothing.
template <class Operation>
auto on_current_repo(AppState& state, Operation&& operation)
    -> std::invoke_result_t<Operation, git_repository*> {
  auto path = state.current_repo_path();
  if (!path) return fail(path.error());
  return on_repo_at(*path, std::forward<Operation>(operation));
}

}  // namespace vantrel::commands
