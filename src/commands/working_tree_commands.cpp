// stage_files, unstage_files, discard_files.
#include "commands/handlers.hpp"
#include "commands/repo_body.hpp"
#include "git/staging.hpp"

namespace vantrel::commands {

void stage_files(const CallPtr& call) {
  auto paths = call->args.texts("paths");
  if (!paths) return reject(*call, paths.error());
  answer(*call, on_current_repo(call->state(), [&](git_repository* repo) {
           return git::stage_paths(repo, *paths);
         }));
}

void unstage_files(const CallPtr& call) {
  auto paths = call->args.texts("paths");
  if (!paths) return reject(*call, paths.error());
  answer(*call, on_current_repo(call->state(), [&](git_repository* repo) {
           return git::unstage_paths(repo, *paths);
         }));
}

void discard_files(const CallPtr& call) {
  auto paths = call->args.texts("paths");
  if (!paths) return reject(*call, paths.error());
  answer(*call, on_current_repo(call->state(), [&](git_repository* repo) {
           return git::discard_paths(repo, *paths);
         }));
}

}  // namespace vantrel::commands
