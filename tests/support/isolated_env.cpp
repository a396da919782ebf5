/*
 * Builds a throw-away home folder on the first call and points the process environment at it, all
 * inside the initialiser of a function-local static. Later or concurrent calls get the stored path
 * once that has finished.
 */
#include "support/isolated_env.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "git/lg2/library.hpp"

namespace vantrel::test {

const std::filesystem::path& isolate_environment() {
  // A throw inside the lambda leaves the static uninitialised, so the next call tries again with a
  // new folder.
  static const std::filesystem::path home = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantrel-home-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so `pattern` names the real folder from here on.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path root = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(root / ".config");
    std::filesystem::create_directories(root / ".local" / "share");
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / ".local" / "share").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", (root / ".gitconfig").c_str(), 1);
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
    ::setenv("GIT_AUTHOR_NAME", "Test Author", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "author@example.test", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test Author", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "author@example.test", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ::unsetenv("SSH_AUTH_SOCK");
    lg2::ensure_initialized();
    return root;
  }();
  return home;
}

}  // namespace vantrel::test
