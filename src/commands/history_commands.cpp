// commit_changes, uncommit, undo_last_action.
#include "commands/handlers.hpp"
#include "commands/repo_command.hpp"
#include "git/change/commit.hpp"

namespace vantrel::commands {

namespace {

// Gives create_commit the signature that commit_changes passes as a template argument: repository,
// kept index, then the text.
Result<std::string> commit_on_kept_index(git_repository* repo, git::KeptIndex& kept,
                                         const std::string& message) {
  return git::create_commit(repo, kept, message);
}

}  // namespace

// &Args::text selects how "message" is read; the resulting string reaches commit_on_kept_index as
// its last parameter.
void commit_changes(const CallPtr& call) {
  answer_change_on_kept_index<commit_on_kept_index, &Args::text>(call, "message");
}

void uncommit(const CallPtr& call) { answer_on_current_repo<git::uncommit_last, Access::change>(call); }

void undo_last_action(const CallPtr& call) { answer_on_current_repo<git::undo_via_reflog, Access::change>(call); }

}  // namespace vantrel::commands
