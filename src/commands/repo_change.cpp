#include "commands/repo_change.hpp"

#include <utility>

namespace vantrel::commands {

void when_repository_free(const CallPtr& call, const std::string& path, LockedStep next,
                          RepositoryLock::Mode mode) {
  call->state().repository_lock(path)->acquire(
      [call, next = std::move(next)](RepositoryLock::Held held) {
        call->services.runtime.spawn([call, next, held]() mutable {
          RepositoryLock::Held mine = std::move(held);
          run_guarded(call, [&] { next(call, std::move(mine)); });
        });
      },
      mode);
}

void on_current_path(const CallPtr& call, Access access,
                     std::function<void(const std::string&)> body) {
  auto path = call->state().current_repo_path();
  if (!path) return reject(*call, path.error());
  if (access == Access::read) return body(*path);
  when_repository_free(call, *path,
                       [path = *path, body = std::move(body)](const CallPtr&,
                                                              RepositoryLock::Held) { body(path); });
}

}  // namespace vantrel::commands
