// get_conflicts, resolve_conflict, resolve_all_conflicts, reconcile_working_dir,
// create_safety_snapshot.
#include "commands/handlers.hpp"
#include "commands/repo_body.hpp"
#include "git/conflicts.hpp"
#include "git/reconcile.hpp"
#include "git/stash.hpp"

namespace vantrel::commands {

void get_conflicts(const CallPtr& call) {
  answer(*call, on_current_repo(call->state(),
                                [](git_repository* repo) { return git::list_conflicts(repo); }));
}

void resolve_conflict(const CallPtr& call) {
  auto path = call->args.text("filePath");
  if (!path) return reject(*call, path.error());
  answer(*call, on_current_repo(call->state(), [&](git_repository* repo) {
           return git::resolve_conflict_file(repo, *path);
         }));
}

void resolve_all_conflicts(const CallPtr& call) {
  answer(*call, on_current_repo(call->state(), [](git_repository* repo) {
           return git::resolve_all_conflict_files(repo);
         }));
}

void reconcile_working_dir(const CallPtr& call) {
  answer(*call, on_current_repo(call->state(),
                                [](git_repository* repo) { return git::reconcile_workdir(repo); }));
}

void create_safety_snapshot(const CallPtr& call) {
  answer(*call, on_current_repo(call->state(),
                                [](git_repository* repo) { return git::create_safety_tag(repo); }));
}

}  // namespace vantrel::commands
