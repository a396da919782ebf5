// The deployment commands: they run inside their task and hold its worker until the tar and
// ssh processes have ended, as long work, so the other commands keep their workers meanwhile.
#include "commands/handlers.hpp"
#include "commands/repo_body.hpp"
#include "config/store.hpp"
#include "deploy/deploy.hpp"
#include "git/history/history.hpp"
#include "git/working_files.hpp"
#include "util/path_join.hpp"

namespace vantrel::commands {
namespace {

// The first deploy target whose id is exactly `id`, copied out of a fresh configuration.
Result<config::DeployTarget> find_target(const CallPtr& call, const std::string& id) {
  // Loading may wait for the configuration lock.
  const config::AppConfig cfg =
      held_on_worker(*call, [&] { return config::load_config(call->services.secrets); });
  for (const auto& target : cfg.deploy_targets) {
    if (target.id == id) return config::clone_deploy_target(target);
  }
  return fail("Deploy target not found");
}

struct DeployInput {
  std::string working_dir;
  std::vector<std::string> paths;
};

// The working folder and, for a commit, the paths it changed less the deleted ones. The
// repository is released when this returns, before anything is sent.
Result<DeployInput> deploy_input(const CallPtr& call, const std::optional<std::string>& commit_id,
                                 std::vector<std::string> paths) {
  return on_current_repo(call->state(), [&](git_repository* repo) -> Result<DeployInput> {
    if (commit_id) {
      auto changed = git::commit_changed_files(repo, *commit_id);
      if (!changed) return fail(changed.error());
      paths = deploy::deployable_paths(*changed);
    }
    auto folder = git::working_folder(repo);
    if (!folder) return fail(folder.error());
    // tar reads each file in the working folder: none may lead outside it, by its text or
    // through a linked folder on disk.
    for (const auto& path : paths) {
      if (auto inside = git::inside_working_folder(*folder, path); !inside) {
        return fail(inside.error());
      }
    }
    std::string working_dir = folder->string();
    while (working_dir.size() > 1 && working_dir.back() == '/') working_dir.pop_back();
    return DeployInput{std::move(working_dir), std::move(paths)};
  });
}

// The deployment itself, which may take as long as the transfer does.
void deploy_and_answer(const CallPtr& call, const config::DeployTarget& target, const DeployInput& input) {
  Result<deploy::DeployResult> result = fail("");
  call->services.runtime.run_held_on_worker(
      [&] { result = deploy::deploy_to_target(target, input.working_dir, input.paths); });
  answer(*call, result);
}

}  // namespace

void deploy_files(const CallPtr& call) {
  auto target_id = call->args.text("targetId");
  if (!target_id) return reject(*call, target_id.error());
  auto paths = call->args.texts("filePaths");
  if (!paths) return reject(*call, paths.error());
  for (const std::string& path : *paths) {
    if (Status usable = check_path_text(path); !usable) return reject(*call, usable.error());
  }
  auto target = find_target(call, *target_id);
  if (!target) return reject(*call, target.error());
  auto input = deploy_input(call, std::nullopt, *paths);
  if (!input) return reject(*call, input.error());
  deploy_and_answer(call, *target, *input);
}

void deploy_commit(const CallPtr& call) {
  auto target_id = call->args.text("targetId");
  if (!target_id) return reject(*call, target_id.error());
  auto commit_id = call->args.text("commitId");
  if (!commit_id) return reject(*call, commit_id.error());
  auto target = find_target(call, *target_id);
  if (!target) return reject(*call, target.error());
  auto input = deploy_input(call, *commit_id, {});
  if (!input) return reject(*call, input.error());
  deploy_and_answer(call, *target, *input);
}

}  // namespace vantrel::commands
