#include "commands/repo_change.hpp"

#include <utility>

#include "git/change/cut_change.hpp"
#include "util/log.hpp"

namespace vantrel::commands {

void when_repository_free(const CallPtr& call, const std::string& path, LockedStep next,
                          RepositoryLock::Mode mode, CutChange on_failure) {
  call->state().repository_lock(path)->acquire(
      [call, path, next = std::move(next), mode, on_failure](RepositoryLock::Held held) {
        call->services.runtime.spawn([call, path, next, mode, on_failure, held]() mutable {
          RepositoryLock::Held mine = std::move(held);
          run_guarded(call, [&] {
            // Only a change holds the lock alone, so only a change may finish another.
            auto recovered = mode == RepositoryLock::Mode::change
                                 ? git::recover_cut_change_at(path)
                                 : Result<std::optional<std::string>>(std::nullopt);
            if (!recovered) {
              log::repo().warn("{}", recovered.error());
              if (on_failure == CutChange::refuse) return reject(*call, recovered.error());
            } else if (*recovered) {
              log::repo().warn("{}", **recovered);
            }
            next(call, std::move(mine));
          });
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
