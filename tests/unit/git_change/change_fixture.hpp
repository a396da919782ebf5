#pragma once
// Shared bits of the repository-changing tests: opening a test repository through libgit2
// and reading its state back with the git program.
#include <git2.h>
#include <gtest/gtest.h>

#include <string>

#include "git/lg2/handles.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::test {

inline lg2::Repository open_lg2(const std::filesystem::path& path) {
  return open_test_repository(path);
}

inline lg2::Repository open_lg2(const TestRepo& test_repo) { return open_lg2(test_repo.path()); }

// `git status --porcelain` with every untracked file on its own line.
inline std::string porcelain(const TestRepo& repo) {
  return repo.git({"status", "--porcelain", "--untracked-files=all"});
}

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Two branches that change the same line of a.txt, merged so that a.txt is conflicted.
inline void make_conflicted_merge(const TestRepo& repo) {
  repo.write("a.txt", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("a.txt", "theirs\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "ours\n");
  repo.commit_all("ours");
  test::run_git_status(repo.path(), {"merge", "other"});
}

}  // namespace vantrel::test
