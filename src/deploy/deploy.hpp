#pragma once
// Sends the present copies of files in a working folder to a deploy target over SSH.
#include <string>
#include <vector>

#include "config/records.hpp"
#include "deploy/deploy_result.hpp"
#include "deploy/ssh_options.hpp"
#include "util/result.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::deploy {

inline constexpr const char* kEmptyRemotePath =
    "The remote path is empty: give the folder on the server to deploy into";

// A deploy target's remote_path is the folder the files are unpacked in; an empty one would
// leave them in the remote user's login folder. Fails with kEmptyRemotePath, or "Invalid
// remote path '{…}': it contains a NUL character".
Status check_remote_path(std::string_view remote_path);

// The texts of a target that reach a file name or a child's argument as they stand: its
// remote_path (check_remote_path) and its key name, which must hold no NUL ("Invalid SSH
// key name '{…}': it contains a NUL character").
Status check_deploy_target(const config::DeployTarget& target);

// Packs `paths` (relative to `working_dir`) with tar and unpacks them under the target's
// remote_path through ssh, with password authentication when auth_type is exactly "password"
// and the key found for ssh_key_name otherwise. A target that check_deploy_target refuses
// starts nothing. Only adds and overwrites on the server. A server
// that cannot be reached, never speaks or falls silent ends it within `bounds`; one that
// trickles, or never stops, at the progress floor or the ceiling of `transfer`.
Result<DeployResult> deploy_to_target(const config::DeployTarget& target,
                                      const std::string& working_dir,
                                      const std::vector<std::string>& paths,
                                      const SshWaitBounds& bounds = {},
                                      const TransferBounds& transfer = {});

}  // namespace vantrel::deploy
