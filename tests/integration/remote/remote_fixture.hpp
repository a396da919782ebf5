#pragma once
// Shared set-up of the remote suites: a bare server, a working clone of it, and a stand-in
// `git` that records how it was called.
#include <git2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <string>

#include "git/lg2/handles.hpp"
#include "git/remote/system_git.hpp"
#include "support/fake_program.hpp"
#include "support/git_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/isolated_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::test {

inline lg2::Repository open_repository(const std::filesystem::path& path) {
  return open_test_repository(path);
}

// A bare server with one commit on main and a working repository whose origin is it.
struct ServerAndClone {
  ServerAndClone() {
    isolate_environment();
    local.write("a.txt", "one\n");
    local.commit_all("first");
    local.git({"remote", "add", "origin", server.url()});
    local.git({"push", "-q", "origin", "main"});
  }
  BareRepo server;
  TestRepo local;

  // A second clone that moves the server by one commit touching `file`.
  std::string push_from_elsewhere(const std::string& file, const std::string& content) const {
    TempDir other;
    run_git(other.path(), {"clone", "-q", server.url(), "w"});
    const std::filesystem::path work = other.path() / "w";
    run_git(work, {"config", "user.name", "Other"});
    run_git(work, {"config", "user.email", "other@example.test"});
    write_file(work / file, content);
    run_git(work, {"add", "-A"});
    run_git(work, {"commit", "-q", "-m", "from elsewhere"});
    run_git(work, {"push", "-q", "origin", "HEAD"});
    return run_git(work, {"rev-parse", "HEAD"}).substr(0, 40);
  }
};

// The `git` that PATH names now, as a path.
inline std::string git_on_path_now() {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  for (size_t from = 0; from <= rest.size();) {
    const size_t colon = std::min(rest.find(':', from), rest.size());
    const std::filesystem::path candidate =
        std::filesystem::path(rest.substr(from, colon - from)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = colon + 1;
  }
  return "git";
}

// A `git` first on PATH that appends its arguments, working folder and the two variables it
// is given to a log file, then runs `behaviour` (shell text that may look at "$1"). It stands
// for the system git that a remote operation falls back to: a repository's own server
// programs (upload-pack, receive-pack), which serve a remote reached by a path, are the real
// git's.
class FakeGit {
 public:
  explicit FakeGit(const std::string& behaviour) {
    write_fake_program(bin_.path(), "git",
                       "case \"$1\" in upload-pack|receive-pack) exec '" + real_git_ +
                           "' \"$@\";; esac\n"
                           "{ printf 'args:'; for a; do printf '[%s]' \"$a\"; done; printf '\\n';\n"
                       "  printf 'cwd:%s\\n' \"$PWD\";\n"
                       "  printf 'ssh:%s\\n' \"$GIT_SSH_COMMAND\";\n"
                       "  printf 'prompt:%s\\n' \"$GIT_TERMINAL_PROMPT\"; } >> '" +
                           log_path().string() + "'\n" + behaviour);
  }
  std::filesystem::path log_path() const { return bin_.path() / "calls.log"; }
  std::string log() const { return read_file(log_path()); }
  bool ran() const { return std::filesystem::exists(log_path()); }

 private:
  TempDir bin_;
  std::string real_git_ = git_on_path_now();
  ScopedEnv path_{"PATH", path_with_first(bin_.path())};
};

// The answer of a fallback that failed after the built-in attempt: `label`, the built-in
// attempt's cause as its one Warn line ("Built-in {op} failed: {cause}; falling back to the
// system git") gave it, then the system git's `failure`.
inline std::string after_builtin_failure(const LogCapture& logs, const std::string& label,
                                         const std::string& failure) {
  const auto warnings = logs.messages("app_lib::git::repo", "WARN");
  if (warnings.empty()) return "<no built-in failure logged>";
  const std::string& line = warnings.back();
  const size_t from = line.find(" failed: ") + 9;
  const size_t to = line.rfind("; falling back to the system git");
  return git::both_failures(label, line.substr(from, to - from), failure);
}

// Nothing named `git` on PATH.
class NoGit {
 private:
  TempDir empty_;
  ScopedEnv path_{"PATH", empty_.path().string()};
};

}  // namespace vantrel::test
