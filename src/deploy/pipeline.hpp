#pragma once
// The tar | ssh pipeline of a deployment.
#include <string>
#include <utility>
#include <vector>

#include "config/records.hpp"
#include "deploy/deploy_result.hpp"
#include "util/result.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::deploy {

// "cd -- '{remote_path}' && tar -xf -", the path quoted for a POSIX shell; a path that
// begins with "-" is given as "./{remote_path}".
std::string remote_unpack_command(const std::string& remote_path);

// Streams `tar -cf - -- {paths}` (run in `working_dir`) into `ssh {ssh_args} {remote_command}`
// and waits for both. Both processes' error output is kept together (its first
// bounds::kChildOutputBytes); ssh's output is dropped. Both run with the child address-space
// limit, under the progress floor and ceiling of `transfer` on what they move together; when
// those end the transfer, both are killed with everything they started. Fails with "Failed to
// run deploy command: {}", "Deploy failed: the transfer to {host} was stopped: {reason}" or
// "Deploy failed: {stderr, trimmed}", the error output's "\r\n" line ends written as "\n".
Result<DeployResult> run_deploy_pipeline(const config::DeployTarget& target,
                                         const std::string& working_dir,
                                         const std::vector<std::string>& paths,
                                         const std::vector<std::string>& ssh_args,
                                         const std::string& remote_command,
                                         const std::vector<std::pair<std::string, std::string>>& extra_env,
                                         const TransferBounds& transfer = {});

}  // namespace vantrel::deploy
