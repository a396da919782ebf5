// open_repository, clone_repository, close_repository, get_current_repo_path, get_repo_status.
#include <malloc.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <utility>

#include "commands/handlers.hpp"
#include "commands/remote_config.hpp"
#include "commands/repo_body.hpp"
#include "commands/repo_change.hpp"
#include "commands/repo_open_change.hpp"
#include "commands/repository_transition.hpp"
#include "git/remote/clone_fetch.hpp"
#include "git/status/status.hpp"
#include "util/log.hpp"
#include "util/path_join.hpp"

namespace vantrel::commands {

namespace {

struct Opened {
  git::RepoStatus status;
  PreparedRepository prepared;
};

// True when `folder` holds an entry named `.git` (a folder or a file naming one elsewhere).
bool holds_git_entry(const std::string& folder) {
  struct stat info {};
  return ::lstat((std::filesystem::path(folder) / ".git").c_str(), &info) == 0;
}

// The blocking part of open_repository: open or initialise, then read the status. The
// opening may rewrite the index, so it runs under the repository's change lock; the status
// only reads and runs after the lock is released. The watcher starts once the folder has
// opened as a repository (or been made one), or before that when the folder holds a `.git`: its
// first pass over the folders runs beside the rest of the opening (which reads the index). The
// status is read once the watcher notes changes, so that it can stand for later calls.
Result<Opened> open_repository_body(const std::string& path, RepositoryLock::Held held,
                                    const WatcherStarter& starter, const AppHandle& app,
                                    std::shared_ptr<git::CommitCounter> counter) {
  const std::int64_t opened_at = file_clock_now_ns();
  // A folder that holds a `.git` all but surely opens as a repository: its watcher's first
  // pass, the longest part of an opening, starts before libgit2 opens it. Should the folder not
  // open after all, that watcher is let go.
  std::future<Result<std::unique_ptr<WorkingTreeWatcher>>> watching;
  auto start_watching = [&] {
    watching = std::async(std::launch::async, [&] { return starter(path, app); });
  };
  if (holds_git_entry(path)) start_watching();
  // The opening unstages what is staged only once the ignore files are known to be readable;
  // the status below checks them before libgit2 reads them.
  auto opened = git::open_repo(path);
  const bool opens = opened.has_value();
  if (opens && !watching.valid()) start_watching();
  if (!opens && watching.valid()) (void)watching.get();
  auto repo = opens ? Result<lg2::Repository>(git::finish_opening(std::move(*opened)))
                    : git::open_or_init_repo(path);
  held.release();
  auto cache = std::make_shared<RepositoryCache>(path, HandleChecks{}, std::move(counter));
  // While the watcher's first pass may still run: the commits the status counts come from the
  // object database, not the working files, and the count is kept for the status below.
  if (opens && repo) (void)git::ahead_behind(repo->get(), &cache->counter());
  auto watcher = opens ? watching.get() : Result<std::unique_ptr<WorkingTreeWatcher>>(fail(""));
  if (!repo) return fail(repo.error());
  if (!opens) watcher = starter(path, app);  // made a repository just now

  if (watcher) (*watcher)->track_changes(cache->changes());
  // Kept first, so that the status is read on the handle later calls get, with the state of
  // the configuration they hold.
  cache->adopt(std::move(*repo), opened_at);
  auto status = [&]() -> Result<git::RepoStatus> {
    auto lease = cache->lease();
    if (!lease) return fail(lease.error());
    return git::get_status(lease->get(), &cache->counter(), &cache->status(), lease->settings());
  }();
  if (!status) return fail(status.error());
  // What the opening and its first status read and let go (the index file's entries, the
  // scan's own index) goes back to the system rather than waiting in the heap.
  ::malloc_trim(0);
  return Opened{std::move(*status), PreparedRepository{std::move(cache), std::move(watcher)}};
}

// The blocking part of clone_repository: the clone's path with its status.
Result<std::pair<std::string, git::RepoStatus>> clone_repository_body(const std::string& url,
                                                                      const std::string& dest) {
  auto cloned = git::clone_repo(url, dest, current_remote_settings());
  if (!cloned) return fail(cloned.error());
  auto status = on_repo_at(*cloned, [](git_repository* repo) { return git::get_status(repo); });
  if (!status) return fail(status.error());
  return std::pair{*cloned, std::move(*status)};
}

// The page always sends a full path; a relative one would name a folder relative to wherever
// the program happened to start, and a repository could be created there. A NUL would cut
// the path short where the system reads it.
Status check_full_path(const std::string& path, std::string_view action) {
  if (Status text = check_path_text(path); !text) return text;
  if (std::filesystem::path(path).is_absolute()) return {};
  return fail(std::string(action) + " '" + path +
              "': the path is relative. Choose the folder by its full path.");
}

}  // namespace

void open_repository(const CallPtr& call) {
  auto path = call->args.text("path");
  if (!path) return reject(*call, path.error());
  log::commands().info("open_repository: {}", *path);
  if (auto full = check_full_path(*path, "Cannot open"); !full) return reject(*call, full.error());
  when_repository_free_noting(call, *path, [path = *path](const CallPtr& held_call,
                                                           RepositoryLock::Held held,
                                                           std::optional<std::string> recovered) {
    run_blocking<Opened>(
        held_call,
        [path, held, starter = held_call->state().watcher_starter(), app = held_call->app(),
         counter = held_call->state().counter_for(path)]() mutable {
          return open_repository_body(path, std::move(held), starter, app, std::move(counter));
        },
        [path, recovered](const CallPtr& done, Result<Opened> opened) {
          if (!opened) return reject(*done, opened.error());
          auto made = make_current_repository(done->services, path, TransitionKind::open,
                                              std::move(opened->prepared));
          if (!made) return reject(*done, made.error());
          if (!recovered) return answer(*done, Result<git::RepoStatus>(opened->status));
          // What the recovery of a cut switch or sync did and left, beside the status.
          auto json = result_json(opened->status);
          json["recovered"] = *recovered;
          resolve_json(*done, json);
        });
  });
}

void clone_repository(const CallPtr& call) {
  auto url = call->args.text("url");
  if (!url) return reject(*call, url.error());
  auto dest = call->args.text("dest");
  if (!dest) return reject(*call, dest.error());
  if (auto full = check_full_path(*dest, "Cannot clone into"); !full) {
    return reject(*call, full.error());
  }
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

// The status hashes working files that a change (a discard, a checkout) may be rewriting: it
// waits for changes under way, and runs beside other reads.
void get_repo_status(const CallPtr& call) {
  auto cache = call->state().current_repo_cache();
  if (!cache) return reject(*call, cache.error());
  const std::string path = (*cache)->path();
  when_repository_free(
      call, path,
      [cache = *cache](const CallPtr& held_call, RepositoryLock::Held held) {
        run_blocking<git::RepoStatus>(
            held_call,
            [cache, held]() mutable {
              RepositoryLock::Held mine = std::move(held);
              auto lease = cache->lease();
              if (!lease) return Result<git::RepoStatus>(fail(lease.error()));
              return git::get_status(lease->get(), &cache->counter(), &cache->status(),
                                     lease->settings());
            },
            [](const CallPtr& done, Result<git::RepoStatus> outcome) { answer(*done, outcome); });
      },
      RepositoryLock::Mode::read);
}

}  // namespace vantrel::commands
