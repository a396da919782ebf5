#include "support/sshd_server.hpp"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

#include "support/loopback_service.hpp"
#include "util/process.hpp"

namespace vantrel::test {
namespace {

void make_key(const std::filesystem::path& path) {
  auto run = run_process({.program = "ssh-keygen",
                          .args = {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f",
                                   path.string()}});
  if (!run || run->exit_code != 0) throw std::runtime_error("ssh-keygen failed");
}

}  // namespace

SshServer::SshServer() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr) throw std::runtime_error("no passwd entry");
  user_ = entry->pw_name;
  std::filesystem::create_directories("/run/sshd");
  make_key(dir_.path() / "host_key");
  make_key(client_key());
  std::filesystem::copy_file(dir_.path() / "client_key.pub", dir_.path() / "authorized_keys");
  std::filesystem::create_directories(dir_.path() / "home");

  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    const std::filesystem::path config = dir_.path() / "sshd_config";
    write_file(config, "Port " + std::to_string(port_) +
                           "\nListenAddress 127.0.0.1\nHostKey " + (dir_.path() / "host_key").string() +
                           "\nAuthorizedKeysFile " + (dir_.path() / "authorized_keys").string() +
                           "\nPidFile " + (dir_.path() / "sshd.pid").string() +
                           "\nStrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                           "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                           "LogLevel ERROR\n"
                           // Sessions run their commands through the user's login shell. An
                           // empty home of their own and a shell level above the first keep
                           // that shell from reading the machine user's start files (bash
                           // reads ~/.bashrc when sshd starts it), which may be slow or wait
                           // on locks; no ~/.ssh/rc runs either.
                           "SetEnv HOME=" + (dir_.path() / "home").string() + " SHLVL=1\n"
                           "PermitUserRC no\n");
    pid_ = start_loopback_service({"/usr/sbin/sshd", "-D", "-e", "-f", config.string()}, port_);
  }
  if (pid_ < 0) throw std::runtime_error("sshd did not start");
}

SshServer::~SshServer() { stop_loopback_service(pid_); }

std::string SshServer::host_key_line() const { return read_file(dir_.path() / "host_key.pub"); }

void SshServer::authorize(const std::string& authorized_keys_line) const {
  write_file(dir_.path() / "authorized_keys",
             read_file(dir_.path() / "authorized_keys") + authorized_keys_line + "\n");
}

std::string SshServer::url(const std::filesystem::path& absolute_path) const {
  return "ssh://" + user_ + "@127.0.0.1:" + std::to_string(port_) + absolute_path.string();
}

}  // namespace vantrel::test
