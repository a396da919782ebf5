// get_branches, switch_branch, create_branch, sync_repo, add_remote, fetch_remote, push_changes.
#include "commands/handlers.hpp"
#include "commands/remote_config.hpp"
#include "commands/repo_command.hpp"
#include "git/change/branches.hpp"
#include "git/remote/clone_fetch.hpp"
#include "git/lg2/handles.hpp"
#include "git/remote/push.hpp"
#include "git/remote/remote.hpp"
#include "git/remote/sync.hpp"

namespace vantrel::commands {

namespace {

constexpr const char* kOrigin = "origin";

// Points "origin" at the URL when the remote exists; creates it otherwise (a failed lookup,
// for whatever reason, is not reported).
Status add_remote_body(AppState& state, const std::string& url) {
  return on_current_repo(state, [&](git_repository* repo) -> Status {
    lg2::Remote remote;
    if (git_remote_lookup(lg2::out(remote), repo, kOrigin) == 0) {
      // The lookup only had to show that the remote exists, so its handle is released before the
      // URL is changed.
      remote.reset();
      return git::set_origin_url(repo, kOrigin, url);
    }
    // libgit2 keeps the last error for the thread; clearing it stops the failed lookup from being
    // taken for the cause of a later failure.
    git_error_clear();
    return git::create_origin_remote(repo, kOrigin, url);
  });
}

// Has the plain form, repository and one text, in which create_branch passes it as a template
// argument.
Status create_branch_at_head(git_repository* repo, const std::string& name) {
  return git::create_and_switch_branch(repo, name);
}

// Takes the repository alone, so get_branches can name it as a template argument.
Result<std::vector<git::BranchEntry>> branch_list(git_repository* repo) {
  return git::list_branches(repo);
}

}  // namespace

void get_branches(const CallPtr& call) { answer_on_current_repo<branch_list>(call); }

// A missing name, or one that is not a string, rejects the call before any repository work starts.
// The closure holds its own copy of the name and so does not depend on this function's locals.
void switch_branch(const CallPtr& call) {
  auto name = call->args.text("name");
  if (!name) return reject(*call, name.error());
  run_current_repo_blocking<bool>(call, Access::change, [name = *name](const std::string& path) {
    return on_repo_at(path,
                      [&](git_repository* repo) { return git::switch_to_branch(repo, name); });
  });
}

void create_branch(const CallPtr& call) {
  answer_on_current_repo_with_text<create_branch_at_head, Access::change>(call, "name");
}

void sync_repo(const CallPtr& call) {
  run_current_repo_blocking<git::SyncResult>(call, Access::change, [](const std::string& path) {
    // The settings are read when this work runs, not when the command arrives, so a change made in
    // between is picked up.
    return on_repo_at(path, [settings = current_remote_settings()](git_repository* repo) {
      return git::sync_with_remote(repo, settings);
    });
  });
}

void add_remote(const CallPtr& call) {
  auto url = call->args.text("url");
  if (!url) return reject(*call, url.error());
  // Runs to its end within this function, with no closure for the blocking pool, and answers
  // before returning.
  answer(*call, add_remote_body(call->state(), *url));
}

// run_repo_blocking takes the current path before the pool is used and works on a copy, so opening
// another repository meanwhile does not redirect the fetch. Unlike sync_repo, no Access value is
// passed.
void fetch_remote(const CallPtr& call) {
  run_repo_blocking<void>(call, [](const std::string& path) {
    return on_repo_at(path, [settings = current_remote_settings()](git_repository* repo) {
      return git::fetch_origin(repo, settings);
    });
  });
}

// An exception that escapes the push is caught in run_blocking and answered as a join error, so
// the caller still gets a reply. With no repository open, the call is rejected without using the
// pool.
void push_changes(const CallPtr& call) {
  run_repo_blocking<void>(call, [](const std::string& path) {
    return on_repo_at(path, [settings = current_remote_settings()](git_repository* repo) {
      return git::push_branch(repo, settings);
    });
  });
}

}  // namespace vantrel::commands
