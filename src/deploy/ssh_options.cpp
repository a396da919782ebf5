#include "deploy/ssh_options.hpp"


namespace vantrel::deploy {
namespace {

void add_option(std::vector<std::string>& args, const std::string& option) {
  args.push_back("-o");
  args.push_back(option);
}

// Host keys in the program's one store, a connection of its own, and the bounds of every wait
// on the server.
void add_host_and_wait_options(std::vector<std::string>& args, const SshWaitBounds& bounds) {
  for (std::string& option : ssh::openssh_host_key_options()) args.push_back(std::move(option));
  for (std::string& option : ssh::openssh_own_connection_options()) args.push_back(std::move(option));
  for (std::string& option : ssh::openssh_wait_options(bounds)) args.push_back(std::move(option));
  // Errors only: notes such as "Warning: Permanently added ..." would end up in the answer.
  add_option(args, "LogLevel=ERROR");
}

// "--" ends ssh's options, so a user or host that begins with "-" stays a destination.
void add_destination(std::vector<std::string>& args, const config::DeployTarget& target) {
  args.push_back("--");
  args.push_back(target.user + "@" + target.host);
}

}  // namespace

std::vector<std::string> key_auth_ssh_args(const config::DeployTarget& target,
                                           const std::filesystem::path& key,
                                           const SshWaitBounds& bounds) {
  std::vector<std::string> args = {"-i", key.string(), "-p", std::to_string(target.port)};
  add_host_and_wait_options(args, bounds);
  // A refused key ends the attempt: no other identity, no prompt for a password.
  add_option(args, "BatchMode=yes");
  add_option(args, "IdentitiesOnly=yes");
  add_option(args, "PasswordAuthentication=no");
  add_destination(args, target);
  return args;
}

std::vector<std::string> password_auth_ssh_args(const config::DeployTarget& target,
                                                const SshWaitBounds& bounds) {
  std::vector<std::string> args = {"-p", std::to_string(target.port)};
  add_host_and_wait_options(args, bounds);
  add_option(args, "PreferredAuthentications=password");
  add_option(args, "NumberOfPasswordPrompts=1");
  add_destination(args, target);
  return args;
}

}  // namespace vantrel::deploy
