#include "support/sshd_server.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "support/loopback_service.hpp"
#include "util/process.hpp"

namespace vantrel::test {
namespace {

void make_key(const std::filesystem::path& path, const std::string& type = "ed25519") {
  auto run = run_process({.program = "ssh-keygen",
                          .args = {"-q", "-t", type, "-N", "", "-C", "test", "-f",
                                   path.string()}});
  if (!run || run->exit_code != 0) throw std::runtime_error("ssh-keygen failed");
}

// Every process below `root`, found through the parent ids in /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the process has just ended
    // "pid (command) state ppid ...": the command may hold anything, even ") ".
    const size_t after_command = line.rfind(')');
    if (after_command == std::string::npos) continue;
    std::istringstream rest(line.substr(after_command + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next = {root};
  while (!next.empty()) {
    const pid_t pid = next.back();
    next.pop_back();
    for (pid_t child : children[pid]) {
      found.push_back(child);
      next.push_back(child);
    }
  }
  return found;
}

}  // namespace

FrozenSessions::~FrozenSessions() {
  for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
}

FrozenSessions SshServer::freeze_sessions() const {
  // A second pass catches a child forked while the first one was stopping its parent.
  std::vector<pid_t> stopped;
  for (int pass = 0; pass < 2; ++pass) {
    for (pid_t pid : descendants(pid_)) {
      if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
      if (::kill(pid, SIGSTOP) == 0) stopped.push_back(pid);
    }
  }
  return FrozenSessions(std::move(stopped));
}

SshServer::SshServer(const std::vector<std::string>& extra_host_key_types) {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr) throw std::runtime_error("no passwd entry");
  user_ = entry->pw_name;
  std::filesystem::create_directories("/run/sshd");
  make_key(dir_.path() / "host_key");
  std::string host_keys = "HostKey " + (dir_.path() / "host_key").string() + "\n";
  for (const std::string& type : extra_host_key_types) {
    make_key(dir_.path() / ("host_key_" + type), type);
    host_keys += "HostKey " + (dir_.path() / ("host_key_" + type)).string() + "\n";
  }
  make_key(client_key());
  std::filesystem::copy_file(dir_.path() / "client_key.pub", dir_.path() / "authorized_keys");
  std::filesystem::create_directories(dir_.path() / "home");

  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    const std::filesystem::path config = dir_.path() / "sshd_config";
    write_file(config, "Port " + std::to_string(port_) +
                           "\nListenAddress 127.0.0.1\n" + host_keys +
                           "AuthorizedKeysFile " + (dir_.path() / "authorized_keys").string() +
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

std::string SshServer::host_key_line(const std::string& type) const {
  return read_file(dir_.path() / (type == "ed25519" ? "host_key.pub" : "host_key_" + type + ".pub"));
}

void SshServer::authorize(const std::string& authorized_keys_line) const {
  write_file(dir_.path() / "authorized_keys",
             read_file(dir_.path() / "authorized_keys") + authorized_keys_line + "\n");
}

std::string SshServer::url(const std::filesystem::path& absolute_path) const {
  return "ssh://" + user_ + "@127.0.0.1:" + std::to_string(port_) + absolute_path.string();
}

}  // namespace vantrel::test
