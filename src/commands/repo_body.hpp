#pragma once
// The common steps of a command body: the current repository looked up (in-task bodies),
// opened afresh for this call alone, one operation run on it, and the repository released
// before the answer, on success and failure alike.
#include <git2.h>

#include <string>
#include <type_traits>

#include "commands/app_state.hpp"
#include "git/repository.hpp"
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

// The same on the current repository; its lookup errors come first and open nothing.
template <class Operation>
auto on_current_repo(AppState& state, Operation&& operation)
    -> std::invoke_result_t<Operation, git_repository*> {
  auto path = state.current_repo_path();
  if (!path) return fail(path.error());
  return on_repo_at(*path, std::forward<Operation>(operation));
}

}  // namespace vantrel::commands
