#include "support/keyring_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "util/process.hpp"

extern char** environ;

namespace vantrel::test {
namespace {

// Inside the private bus: start the keyring unlocked with a throw-away password, print the
// bus address, then wait until the test closes standard input.
constexpr const char* kSessionScript =
    "printf %s test-keyring-password | "
    "gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 3; "
    "echo \"$DBUS_SESSION_BUS_ADDRESS\"; "
    "exec cat >/dev/null";

constexpr int kStartTimeoutMs = 15000;

// Reads one line from `fd` within the time-out; empty when none came.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return {};
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// True once the keyring answers a store and a lookup on `address` without waiting for a
// prompt: the daemon sets its default collection up after it has printed its environment, and
// a client that comes too early can be left waiting for an unlock that nobody answers.
bool keyring_answers(const std::string& address) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"DBUS_SESSION_BUS_ADDRESS", address}};
  ProcessSpec store{.program = "timeout",
                    .args = {"5", "secret-tool", "store", "--label=vantrel readiness probe",
                             "vantrel-probe", "ready"},
                    .env = env,
                    .input = std::string("probe")};
  ProcessSpec lookup{.program = "timeout",
                     .args = {"5", "secret-tool", "lookup", "vantrel-probe", "ready"},
                     .env = env};
  auto stored = run_process(store);
  if (!stored || stored->exit_code != 0) return false;
  auto found = run_process(lookup);
  return found && found->exit_code == 0 && found->out.starts_with("probe");
}

}  // namespace

KeyringSession::KeyringSession() {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    failure_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The child's environment, made before the fork: after it only exec-safe calls are made.
  std::vector<std::string> env_entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      continue;
    }
    env_entries.push_back(text);
  }
  env_entries.push_back("XDG_RUNTIME_DIR=" + runtime_dir_.path().string());
  std::vector<char*> envp;
  for (std::string& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {"dbus-run-session", "--", "sh", "-c", kSessionScript, nullptr};

  child_ = ::fork();
  if (child_ < 0) {
    failure_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (child_ == 0) {
    ::setsid();
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  keep_alive_fd_ = to_child[1];
  const std::string address = read_line(from_child[0], kStartTimeoutMs);
  ::close(from_child[0]);
  if (address.empty()) {
    failure_ = "gnome-keyring did not start inside dbus-run-session";
    return;
  }
  bool ready = false;
  for (int attempt = 0; attempt < 4 && !ready; ++attempt) ready = keyring_answers(address);
  if (!ready) {
    failure_ = "gnome-keyring started but did not answer a store and lookup";
    return;
  }
  address_ = address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

KeyringSession::~KeyringSession() {
  if (keep_alive_fd_ >= 0) ::close(keep_alive_fd_);
  if (child_ <= 0) return;
  // Closing standard input ends the script, and dbus-run-session then ends the bus; give it a
  // moment before ending the whole group.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(child_, nullptr, WNOHANG) == child_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-child_, SIGTERM);
  ::waitpid(child_, nullptr, 0);
}

}  // namespace vantrel::test
