#pragma once
// The opening's own way into its repository's change lock: like when_repository_free, but it
// runs whatever the recovery of a switch or sync cut by a crash did (or failed to do), and hands
// that text on for its answer.
#include <functional>
#include <optional>
#include <string>

#include "commands/repo_change.hpp"

namespace vantrel::commands {

using NotedStep =
    std::function<void(const CallPtr&, RepositoryLock::Held, std::optional<std::string> recovered)>;

// Runs `next` once the change lock of the repository at `path` is held, after the recovery of a
// cut switch or sync, with the recovery's text (none when there was nothing to recover). Only a
// change that another program has under way refuses the call.
void when_repository_free_noting(const CallPtr& call, const std::string& path, NotedStep next);

}  // namespace vantrel::commands
