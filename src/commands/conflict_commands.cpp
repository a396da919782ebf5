// get_conflicts, resolve_conflict, resolve_all_conflicts, reconcile_working_dir,
// create_safety_snapshot.
#include "commands/handlers.hpp"
#include "commands/repo_command.hpp"
#include "git/change/conflicts.hpp"
#include "git/change/reconcile.hpp"
#include "git/change/stash.hpp"

namespace vantrel::commands {

void get_conflicts(const CallPtr& call) { answer_on_current_repo<git::list_conflicts>(call); }

// The path is read from the call's "filePath" argument by the shared template, which then hands it
// to the git function. Access::change marks the work as altering the repository.
void resolve_conflict(const CallPtr& call) {
  answer_on_current_repo_with_text<git::resolve_conflict_file, Access::change>(call, "filePath");
}

void resolve_all_conflicts(const CallPtr& call) {
  answer_on_current_repo<git::resolve_all_conflict_files, Access::change>(call);
}

void reconcile_working_dir(const CallPtr& call) {
  answer_on_current_repo<git::reconcile_workdir, Access::change>(call);
}

// Unlike resolving and reconciling, this does not ask for Access::change and keeps the template's
// default access.
void create_safety_snapshot(const CallPtr& call) {
  answer_on_current_repo<git::create_safety_tag>(call);
}

}  // namespace vantrel::commands
