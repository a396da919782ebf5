#include "deploy/pipeline.hpp"

#include "util/child_group.hpp"
#include "util/child_watchdog.hpp"
#include "util/io_error_text.hpp"
#include "util/pipe.hpp"
#include "util/process.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"

namespace vantrel::deploy {

std::string remote_unpack_command(const std::string& remote_path) {
  // "--" keeps a path that begins with "-" from being read as an option of cd, and "./" in
  // front of it from being the one operand that cd reads as "the previous folder".
  const std::string folder = remote_path.starts_with('-') ? "./" + remote_path : remote_path;
  return "cd -- " + shell_quote(folder) + " && tar -xf -";
}

Result<DeployResult> run_deploy_pipeline(
    const config::DeployTarget& target, const std::string& working_dir,
    const std::vector<std::string>& paths, const std::vector<std::string>& ssh_args,
    const std::string& remote_command,
    const std::vector<std::pair<std::string, std::string>>& extra_env,
    const TransferBounds& transfer) {
  const auto cannot_start = [](const std::string& cause) {
    return fail("Failed to run deploy command: " + cause);
  };
  Pipe archive, errors;
  if (int e = archive.open()) return cannot_start(io_error_text(e));
  if (int e = errors.open()) return cannot_start(io_error_text(e));

  // "--" keeps a path that begins with "-" from being read as an option of tar. Both run with
  // the address-space limit of every child that deals with a server.
  ProcessSpec tar{.program = "tar", .args = {"-cf", "-", "--"}, .working_dir = working_dir,
                  .address_space = bounds::kChildAddressSpaceBytes};
  tar.args.insert(tar.args.end(), paths.begin(), paths.end());
  ProcessSpec ssh{.program = "ssh", .args = ssh_args, .working_dir = working_dir,
                  .address_space = bounds::kChildAddressSpaceBytes};
  ssh.args.push_back(remote_command);
  for (const auto& [name, value] : extra_env) ssh.env.emplace_back(name, value);

  auto tar_pid = spawn_process(tar, ChildIo{-1, archive.write_end, errors.write_end});
  if (!tar_pid) return cannot_start("tar: " + start_failure_cause(tar_pid.error(), tar.program));
  ChildGroup tar_child(*tar_pid);
  archive.close_write();
  auto ssh_pid = spawn_process(ssh, ChildIo{archive.read_end, -1, errors.write_end});
  archive.close_read();
  errors.close_write();
  if (!ssh_pid) {
    tar_child.stop();  // nothing will read what it packs
    tar_child.wait();
    return cannot_start("ssh: " + start_failure_cause(ssh_pid.error(), ssh.program));
  }
  ChildGroup ssh_child(*ssh_pid);

  // What both groups move (tar reading the files, ssh talking to the server) is the
  // transfer's progress: a server that takes or sends a trickle, or never stops, ends it.
  ChildWatchdog watchdog(std::make_shared<TransferWatch>(transfer));
  watchdog.add_group(tar_child.pid());
  watchdog.add_group(ssh_child.pid());
  std::string error_output;
  ChildGroup* const children[] = {&tar_child, &ssh_child};
  const auto stopped = read_while_children_run(errors.read_end, error_output, children, watchdog);
  if (stopped) return fail("Deploy failed: the transfer to " + target.host + " was stopped: " + *stopped);
  const int tar_status = tar_child.wait();
  const int ssh_status = ssh_child.wait();
  const auto failed = [&] {
    return fail("Deploy failed: " + std::string(trim(unix_line_ends(lossy_utf8(error_output)))));
  };
  if (ssh_status != 0) return failed();
  // tar goes on past a file it cannot read and the server unpacks the rest: the files it
  // names in its errors are not on the server, so the deployment is not reported as done.
  if (tar_status != 0) return failed();
  return DeployResult{
      .success = true,
      .message = "Deployed " + std::to_string(paths.size()) + " file(s) to " + target.name,
      .files_transferred = paths.size(),
  };
}

}  // namespace vantrel::deploy
