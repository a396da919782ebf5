// commit_changes, uncommit, undo_last_action.
#include "commands/handlers.hpp"
#include "commands/repo_body.hpp"
#include "git/commit.hpp"

namespace vantrel::commands {

void commit_changes(const CallPtr& call) {
  auto message = call->args.text("message");
  if (!message) return reject(*call, message.error());
  answer(*call, on_current_repo(call->state(), [&](git_repository* repo) {
           return git::create_commit(repo, *message);
         }));
}

void uncommit(const CallPtr& call) {
  answer(*call, on_current_repo(call->state(),
                                [](git_repository* repo) { return git::uncommit_last(repo); }));
}

void undo_last_action(const CallPtr& call) {
  answer(*call, on_current_repo(call->state(),
                                [](git_repository* repo) { return git::undo_via_reflog(repo); }));
}

}  // namespace vantrel::commands
