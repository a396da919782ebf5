/*
 * Refuses an empty file list or an unusable target first, then chooses the login, and hands the
 * matching ssh arguments to the tar and ssh pipeline. Both logins share one remote command, so
 * they differ only in arguments and environment.
 */
#include "deploy/deploy.hpp"

#include <optional>

#include "config/record_checks.hpp"
#include "deploy/askpass.hpp"
#include "deploy/pipeline.hpp"
#include "ssh/ssh_keys.hpp"
#include "util/nul_text.hpp"

namespace vantrel::deploy {

Status check_remote_path(std::string_view remote_path) {
  if (remote_path.empty()) return fail(kEmptyRemotePath);
  return refuse_nul("remote path", remote_path);
}

Status check_deploy_target(const config::DeployTarget& target) {
  if (Status path = check_remote_path(target.remote_path); !path) return path;
  // Checked for password targets too, although only the key login uses the name.
  return config::check_ssh_key_name(target.ssh_key_name);
}

Result<DeployResult> deploy_to_target(const config::DeployTarget& target,
                                      const std::string& working_dir,
                                      const std::vector<std::string>& paths,
                                      const SshWaitBounds& bounds,
                                      const TransferBounds& transfer) {
  if (paths.empty()) return fail("No files selected for deployment");
  if (Status usable = check_deploy_target(target); !usable) return fail(usable.error());
  const std::string remote_command = remote_unpack_command(target.remote_path);

  if (target.auth_type == "password") {
    // An absent password is sent as an empty line, not refused here.
    auto askpass = AskpassHelper::prepare(target.password.value_or(""));
    if (!askpass) return fail("Failed to create askpass helper: " + askpass.error());
    // `askpass` must outlive this call: its destructor closes the pipe and removes the folder from
    // which ssh gets the password.
    return run_deploy_pipeline(target, working_dir, paths, password_auth_ssh_args(target, bounds),
                               remote_command, askpass->environment(), transfer);
  }

  // Without a name the lookup would give the SSH folder itself.
  if (target.ssh_key_name.empty()) return fail("No SSH key configured for this deploy target");
  const std::optional<std::filesystem::path> key = ssh::find_ssh_key(target.ssh_key_name);
  std::error_code error;
  // With `error` passed, a path that cannot be examined gives false instead of throwing, so it is
  // answered as not found, as a folder is.
  if (!key || !std::filesystem::is_regular_file(*key, error)) {
    return fail("SSH key '" + target.ssh_key_name + "' not found");
  }
  return run_deploy_pipeline(target, working_dir, paths, key_auth_ssh_args(target, *key, bounds),
                             remote_command, {}, transfer);
}

}  // namespace vantrel::deploy
