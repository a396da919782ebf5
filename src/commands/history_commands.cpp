// commit_changes, uncommit, undo_last_action.
#include "commands/handlers.hpp"
#include "commands/repo_command.hpp"
#include "git/commit.hpp"

namespace vantrel::commands {

void commit_changes(const CallPtr& call) {
  answer_on_current_repo_with_text<git::create_commit, Access::change>(call, "message");
}

void uncommit(const CallPtr& call) { answer_on_current_repo<git::uncommit_last, Access::change>(call); }

void undo_last_action(const CallPtr& call) { answer_on_current_repo<git::undo_via_reflog, Access::change>(call); }

}  // namespace vantrel::commands
