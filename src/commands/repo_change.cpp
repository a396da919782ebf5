#include "commands/repo_change.hpp"

#include "commands/repo_open_change.hpp"

#include <utility>

#include "git/change/cut_change.hpp"
#include "util/log.hpp"

namespace vantrel::commands {

namespace {

// Takes the lock, recovers a cut change for a change, then hands `next` the recovery's text or
// refuses the call, as `on_failure` says (`noting`: the opening's way, which goes on and keeps
// the text). Another program's change under way refuses every change.
void after_recovery(const CallPtr& call, const std::string& path, NotedStep next,
                    RepositoryLock::Mode mode, CutChange on_failure, bool noting) {
  call->state().repository_lock(path)->acquire(
      [call, path, next = std::move(next), mode, on_failure, noting](RepositoryLock::Held held) {
        call->services.runtime.spawn([call, path, next, mode, on_failure, noting, held]() mutable {
          RepositoryLock::Held mine = std::move(held);
          run_guarded(call, [&] {
            auto recovered = mode == RepositoryLock::Mode::change
                                 ? git::recover_cut_change_at(path)
                                 : Result<std::optional<std::string>>(std::nullopt);
            std::optional<std::string> note;
            if (!recovered) {
              log::repo().warn("{}", recovered.error());
              if (git::is_change_under_way(recovered.error()) ||
                  (!noting && on_failure == CutChange::refuse)) {
                return reject(*call, recovered.error());
              }
              note = recovered.error();
            } else if (*recovered) {
              log::repo().warn("{}", **recovered);
              // The call was asked on a view of the repository that the recovery changed.
              if (!noting && on_failure == CutChange::refuse) {
                return reject(*call, **recovered + " Nothing else was done; try again.");
              }
              note = std::move(**recovered);
            }
            next(call, std::move(mine), std::move(note));
          });
        });
      },
      mode);
}

}  // namespace

void when_repository_free(const CallPtr& call, const std::string& path, LockedStep next,
                          RepositoryLock::Mode mode, CutChange on_failure) {
  after_recovery(
      call, path,
      [next = std::move(next)](const CallPtr& held_call, RepositoryLock::Held held,
                               std::optional<std::string>) { next(held_call, std::move(held)); },
      mode, on_failure, false);
}

void when_repository_free_noting(const CallPtr& call, const std::string& path, NotedStep next) {
  after_recovery(call, path, std::move(next), RepositoryLock::Mode::change, CutChange::log, true);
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
