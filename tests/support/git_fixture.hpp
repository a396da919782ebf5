#pragma once
// Repositories for tests, made with the real `git` program in a temporary folder.
//
//   test::TestRepo repo;                 // git init -b main, identity set in the repository
//   repo.write("a.txt", "one\n");
//   repo.commit_all("first");            // git add -A && git commit
//   repo.git({"checkout", "-b", "topic"});
#include <filesystem>
#include <string>
#include <vector>

#include "git/lg2/handles.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::test {

// Runs `git` with `args` in `dir`; fails the test (and throws) when git exits non-zero.
std::string run_git(const std::filesystem::path& dir, const std::vector<std::string>& args);
// Same, but gives back the exit code and leaves the judgement to the caller.
int run_git_status(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   std::string* output = nullptr);

// The repository at `path` opened through libgit2 (no search upward); throws and fails the test
// when it does not open.
lg2::Repository open_test_repository(const std::filesystem::path& path);

class TestRepo {
 public:
  // A new non-bare repository whose first branch is `branch`, with user.name and user.email
  // set in its own configuration unless `with_identity` is false.
  explicit TestRepo(const std::string& branch = "main", bool with_identity = true);

  const std::filesystem::path& path() const { return dir_.path(); }
  std::string path_string() const { return dir_.path().string(); }

  void write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;
  void remove(const std::string& relative) const;

  std::string git(const std::vector<std::string>& args) const { return run_git(path(), args); }
  // git add -A and git commit -m message; gives back the new commit's full id.
  std::string commit_all(const std::string& message) const;
  // The full id of `rev`.
  std::string rev(const std::string& rev = "HEAD") const;

 private:
  TempDir dir_;
};

// Two branches that change the same line of `file` ("base", then "theirs" on "other" and
// "ours" on main), merged so that `file` is conflicted.
void make_conflicted_merge(const TestRepo& repo, const std::string& file = "a.txt");

// The names a change of the index builds under beside it ("index.vantrel-…"), sorted; no
// finished change leaves one behind.
std::vector<std::string> index_work_files(const TestRepo& repo);

// A bare repository in a temporary folder, for use as "origin".
class BareRepo {
 public:
  explicit BareRepo(const std::string& branch = "main");
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string url() const { return dir_.path().string(); }
  std::string git(const std::vector<std::string>& args) const { return run_git(path(), args); }

 private:
  TempDir dir_;
};

}  // namespace vantrel::test
