#pragma once
// Calls that change a repository's index or HEAD run under that repository's change lock
// (AppState::repository_lock): one at a time per repository, in the order they came, each
// landing or failing on its own. A call that waits for the lock holds no thread.
#include <functional>
#include <string>

#include "commands/call.hpp"
#include "commands/repository_lock.hpp"

namespace vantrel::commands {

// How a command uses the current repository.
enum class Access { read, change };

using LockedStep = std::function<void(const CallPtr&, RepositoryLock::Held)>;

// What a call does when a switch or sync that a crash cut cannot be finished or rolled back.
enum class CutChange { refuse, log };

// Runs `next(call, held)` as a task of the call once the lock of the repository at `path`
// is held (alone for a change, beside other reads for a read); the lock is released when the
// last copy of `held` is gone. Before a change's `next`, a switch or sync that a crash cut is
// finished or rolled back (git/change/cut_change.hpp). With `refuse`, the call is then answered
// with what that recovery did (or why it failed) instead of running, as it was asked on a view of
// the repository the recovery changed; with `log`, the text is logged and the call goes on. A
// change that another program has under way refuses the call either way.
void when_repository_free(const CallPtr& call, const std::string& path, LockedStep next,
                          RepositoryLock::Mode mode = RepositoryLock::Mode::change,
                          CutChange on_failure = CutChange::refuse);

// Looks up the current path (its error rejects at once) and runs `body(path)` in the call's
// task: at once for reads, with the change lock held for changes (released when it returns).
void on_current_path(const CallPtr& call, Access access,
                     std::function<void(const std::string&)> body);

// Runs `work` with the current path on the blocking pool and answers its outcome; for
// changes, under the change lock, which is released as soon as the work ends.
template <class T>
void run_current_repo_blocking(const CallPtr& call, Access access,
                               std::function<Result<T>(const std::string&)> work) {
  if (access == Access::read) return run_repo_blocking<T>(call, std::move(work));
  auto path = call->state().current_repo_path();
  if (!path) return reject(*call, path.error());
  when_repository_free(
      call, *path,
      [path = *path, work = std::move(work)](const CallPtr& held_call, RepositoryLock::Held held) {
        run_blocking<T>(
            held_call,
            [path, work, held]() mutable {
              RepositoryLock::Held mine = std::move(held);
              return work(path);
            },
            [](const CallPtr& done, Result<T> outcome) { answer(*done, outcome); });
      });
}

}  // namespace vantrel::commands
