// stage_files, unstage_files, discard_files.
#include "commands/handlers.hpp"
#include "commands/repo_command.hpp"
#include "git/change/staging.hpp"

namespace vantrel::commands {

namespace {

// Handed to answer_change_on_kept_index as a template argument, so staging works with the
// KeptIndex it receives; the status of git::stage_paths is returned unchanged.
Status stage_on_kept_index(git_repository* repo, git::KeptIndex& kept,
                           const std::vector<std::string>& paths) {
  return git::stage_paths(repo, kept, paths);
}

}  // namespace

void stage_files(const CallPtr& call) {
  answer_change_on_kept_index<stage_on_kept_index, &Args::texts>(call, "paths");
}

void unstage_files(const CallPtr& call) {
  // Unlike staging, the git function is itself the template argument, with no KeptIndex adapter
  // between.
  answer_on_current_repo_with_texts<git::unstage_paths, Access::change>(call, "paths");
}

void discard_files(const CallPtr& call) {
  answer_on_current_repo_with_texts<git::discard_paths, Access::change>(call, "paths");
}

}  // namespace vantrel::commands
