// open_repository, clone_repository, close_repository, get_current_repo_path, get_repo_status.
#include <filesystem>
#include <future>
#include <utility>

#include "commands/handlers.hpp"
#include "commands/repo_body.hpp"
#include "commands/repo_change.hpp"
#include "commands/repository_transition.hpp"
#include "git/clone_fetch.hpp"
#include "git/status.hpp"
#include "util/log.hpp"

namespace vantrel::commands {

namespace {

struct Opened {
  git::RepoStatus status;
  PreparedRepository prepared;
};

// The blocking part of open_repository: open or initialise, then read the status. The
// opening may rewrite the index, so it runs under the repository's change lock; the status
// only reads and runs after the lock is released. The watcher's first pass over the folders
// runs beside the opening (which reads the index); the status is read once the watcher notes
// changes, so that it can stand for later calls.
Result<Opened> open_repository_body(const std::string& path, RepositoryLock::Held held,
                                    const WatcherStarter& starter, const AppHandle& app) {
  const bool existed = std::filesystem::is_directory(path);
  auto watching = std::async(std::launch::async, [&] {
    return existed ? starter(path, app) : Result<std::unique_ptr<WorkingTreeWatcher>>(fail(""));
  });
  auto repo = git::open_or_init_repo(path);
  held.release();
  auto watcher = watching.get();
  if (!repo) return fail(repo.error());
  if (!existed) watcher = starter(path, app);  // the folder is new: it can be watched now

  auto cache = std::make_shared<RepositoryCache>(path);
  if (watcher) (*watcher)->track_changes(cache->changes());
  auto status = git::get_status(repo->get(), &cache->counter(), &cache->status());
  if (!status) return fail(status.error());
  cache->adopt(std::move(*repo));
  return Opened{std::move(*status), PreparedRepository{std::move(cache), std::move(watcher)}};
}

// The blocking part of clone_repository: the clone's path with its status.
Result<std::pair<std::string, git::RepoStatus>> clone_repository_body(const std::string& url,
                                                                      const std::string& dest) {
  auto cloned = git::clone_repo(url, dest);
  if (!cloned) return fail(cloned.error());
  auto status = on_repo_at(*cloned, [](git_repository* repo) { return git::get_status(repo); });
  if (!status) return fail(status.error());
  return std::pair{*cloned, std::move(*status)};
}

// The page always sends a full path; a relative one would name a folder relative to wherever
// the program happened to start, and a repository could be created there.
Status check_full_path(const std::string& path) {
  if (std::filesystem::path(path).is_absolute()) return {};
  return fail("Cannot open '" + path +
              "': the path is relative. Choose the folder by its full path.");
}

}  // namespace

void open_repository(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  log::commands().info("open_repository: {}", *path);
  if (auto full = check_full_path(*path); !full) return reject(*call, full.error());
  when_repository_free(call, *path, [path = *path](const CallPtr& held_call,
                                                    RepositoryLock::Held held) {
    run_blocking<Opened>(
        held_call,
        [path, held, starter = held_call->state().watcher_starter(),
         app = held_call->app()]() mutable {
          return open_repository_body(path, std::move(held), starter, app);
        },
        [path](const CallPtr& done, Result<Opened> opened) {
          if (!opened) return reject(*done, opened.error());
          auto made = make_current_repository(done->services, path, TransitionKind::open,
                                              std::move(opened->prepared));
          if (!made) return reject(*done, made.error());
          answer(*done, Result<git::RepoStatus>(std::move(opened->status)));
        });
  });
}

void clone_repository(const CallPtr& call) {
  auto url = call->args.text("url");
  if (!url) return reject(*call, url.error());
  auto dest = call->args.text("dest");
  if (!dest) return reject(*call, dest.error());
  using Cloned = std::pair<std::string, git::RepoStatus>;
  run_blocking<Cloned>(
      call, [url = *url, dest = *dest] { return clone_repository_body(url, dest); },
      [](const CallPtr& done, Result<Cloned> cloned) {
        if (!cloned) return reject(*done, cloned.error());
        auto made = make_current_repository(done->services, cloned->first, TransitionKind::clone);
        if (!made) return reject(*done, made.error());
        resolve_json(*done, result_json(cloned->second));
      });
}

void close_repository(const CallPtr& call) {
  answer(*call, close_current_repository(call->state()));
}

void get_current_repo_path(const CallPtr& call) {
  answer(*call, call->state().repo_path_if_any());
}

void get_repo_status(const CallPtr& call) {
  auto cache = call->state().current_repo_cache();
  if (!cache) return reject(*call, cache.error());
  run_blocking<git::RepoStatus>(
      call,
      [cache = *cache] {
        return on_kept_repo(*cache, [](git_repository* repo, RepositoryCache& kept) {
          return git::get_status(repo, &kept.counter(), &kept.status());
        });
      },
      [](const CallPtr& done, Result<git::RepoStatus> outcome) { answer(*done, outcome); });
}

}  // namespace vantrel::commands
