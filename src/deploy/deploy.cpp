#include "deploy/deploy.hpp"

#include <optional>

#include "app/folders.hpp"
#include "deploy/askpass.hpp"
#include "deploy/pipeline.hpp"
#include "ssh/ssh_keys.hpp"

namespace vantrel::deploy {

Result<DeployResult> deploy_to_target(const config::DeployTarget& target,
                                      const std::string& working_dir,
                                      const std::vector<std::string>& paths) {
  if (paths.empty()) return fail("No files selected for deployment");
  const std::string destination = target.user + "@" + target.host;
  const std::string port = std::to_string(target.port);
  const std::string remote_command = remote_unpack_command(target.remote_path);
  // ssh would take ~/.ssh from the passwd entry; the program's one host-key store is $HOME's.
  const std::string known_hosts =
      "UserKnownHostsFile=\"" + (ssh_dir() / "known_hosts").string() + "\"";

  if (target.auth_type == "password") {
    auto askpass = AskpassHelper::prepare(target.password.value_or(""));
    if (!askpass) return fail("Failed to create askpass helper: " + askpass.error());
    // "--" ends ssh's options, so a user or host that begins with "-" stays a destination.
    const std::vector<std::string> args = {
        "-p", port, "-o", "StrictHostKeyChecking=accept-new", "-o", known_hosts, "-o",
        "PreferredAuthentications=password", "-o", "NumberOfPasswordPrompts=1", "--", destination};
    return run_deploy_pipeline(target, working_dir, paths, args, remote_command,
                               askpass->environment());
  }

  const std::optional<std::filesystem::path> key = ssh::find_ssh_key(target.ssh_key_name);
  if (!key) return fail("SSH key '" + target.ssh_key_name + "' not found");
  const std::vector<std::string> args = {"-i", key->string(), "-p", port,
                                         "-o", "StrictHostKeyChecking=accept-new",
                                         "-o", known_hosts, "--", destination};
  return run_deploy_pipeline(target, working_dir, paths, args, remote_command, {});
}

}  // namespace vantrel::deploy
