/*
 * Builds repositories with the real git program and opens them with libgit2. Commands pass through
 * run_git, which turns a non-zero exit into a test failure and an exception, or run_git_status,
 * which hands the exit code back. Both isolate the environment first, as does opening through
 * libgit2. TestRepo and BareRepo apply these helpers to the temporary folder each object owns.
 */
#include "support/git_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "support/isolated_env.hpp"
#include "util/process.hpp"

namespace vantrel::test {

int run_git_status(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   std::string* output) {
  isolate_environment();
  ProcessSpec spec{.program = "git", .args = args, .working_dir = dir};
  auto result = run_process(spec);
  if (!result) throw std::runtime_error(result.error());
  if (output != nullptr) *output = result->out + result->err;
  return result->exit_code;
}

std::string run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  isolate_environment();
  ProcessSpec spec{.program = "git", .args = args, .working_dir = dir};
  auto result = run_process(spec);
  if (!result) throw std::runtime_error(result.error());
  if (result->exit_code != 0) {
    std::string command = "git";
    for (const auto& a : args) command += " " + a;
    // Recorded before the throw, so the test fails with git's own output even where a caller
    // catches the exception.
    ADD_FAILURE() << command << " failed in " << dir << ":\n" << result->out << result->err;
    throw std::runtime_error(command + " failed");
  }
  return result->out;
}

lg2::Repository open_test_repository(const std::filesystem::path& path) {
  isolate_environment();
  lg2::Repository repo;
  if (const int code = git_repository_open(lg2::out(repo), path.c_str()); code != 0) {
    ADD_FAILURE() << "cannot open " << path << " (" << code << ")";
    throw std::runtime_error("cannot open " + path.string());
  }
  return repo;
}

TestRepo::TestRepo(const std::string& branch, bool with_identity) {
  run_git(path(), {"init", "-q", "-b", branch});
  if (with_identity) {
    run_git(path(), {"config", "user.name", "Test Author"});
    run_git(path(), {"config", "user.email", "author@example.test"});
  }
}

void TestRepo::write(const std::string& relative, const std::string& content) const {
  write_file(path() / relative, content);
}

std::string TestRepo::read(const std::string& relative) const { return read_file(path() / relative); }

// Takes a file or a whole folder, and a path that does not exist is no error.
void TestRepo::remove(const std::string& relative) const {
  std::filesystem::remove_all(path() / relative);
}

std::string TestRepo::commit_all(const std::string& message) const {
  git({"add", "-A"});
  // With --allow-empty a call makes a new commit even when no file changed, instead of failing.
  git({"commit", "-q", "--allow-empty", "-m", message});
  return rev();
}

std::vector<std::string> index_work_files(const TestRepo& repo) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git")) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("index.vantrel-")) names.push_back(std::move(name));
  }
  // A directory is iterated in no particular order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The repository's first branch must be "main", as the second checkout goes back to it by name. On
// return HEAD is on main with the merge unfinished.
void make_conflicted_merge(const TestRepo& repo, const std::string& file) {
  repo.write(file, "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write(file, "theirs\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write(file, "ours\n");
  repo.commit_all("ours");
  // A conflicted merge exits non-zero, which run_git would report as a failure.
  run_git_status(repo.path(), {"merge", "other"});
}

std::string TestRepo::rev(const std::string& rev) const {
  std::string id = git({"rev-parse", rev});
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

BareRepo::BareRepo(const std::string& branch) {
  run_git(path(), {"init", "-q", "--bare", "-b", branch});
}

}  // namespace vantrel::test
