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

}  // namespace vantrel::test
