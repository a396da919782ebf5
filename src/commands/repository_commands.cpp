// open_repository, clone_repository, close_repository, get_current_repo_path, get_repo_status.
#include <filesystem>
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

// The blocking part of open_repository: open or initialise, then read the status. The
// opening may rewrite the index, so it runs under the repository's change lock; the status
// only reads and runs after the lock is released.
Result<git::RepoStatus> open_repository_body(const std::string& path, RepositoryLock::Held held) {
  auto repo = git::open_or_init_repo(path);
  held.release();
  if (!repo) return fail(repo.error());
  return git::get_status(repo->get());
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
    run_blocking<git::RepoStatus>(
        held_call, [path, held]() mutable { return open_repository_body(path, std::move(held)); },
        [path](const CallPtr& done, Result<git::RepoStatus> status) {
          if (!status) return reject(*done, status.error());
          auto made = make_current_repository(done->services, path, TransitionKind::open);
          if (!made) return reject(*done, made.error());
          answer(*done, status);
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
  run_repo_blocking<git::RepoStatus>(call, [](const std::string& path) {
    return on_repo_at(path, [](git_repository* repo) { return git::get_status(repo); });
  });
}

}  // namespace vantrel::commands
