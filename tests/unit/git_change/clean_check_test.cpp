// A second handle of a repository, for work on threads of its own (the staging's hashes): it
// is given only where it opens the same Git folder and working folder, and answers there as
// the first handle does.
#include "git/change/clean_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "change_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// Ways a working folder and its Git folder stand, each as the program opens them.
TEST(SameRepositoryHandle, IsGivenOnlyWhereItOpensTheSameGitAndWorkingFolder) {
  const struct {
    const char* name;
    bool given;
    // Makes a repository with one commit whose working folder is `work`, and tells which
    // folder the program opens.
    std::function<fs::path(const fs::path& work, const fs::path& apart)> make;
  } layouts[] = {
      {"the Git folder inside", true,
       [](const fs::path& work, const fs::path&) {
         test::run_git(work, {"init", "-q", "-b", "main"});
         return work;
       }},
      {"a Git folder apart, named by a .git file", true,
       [](const fs::path& work, const fs::path& apart) {
         test::run_git(work, {"init", "-q", "-b", "main", "--separate-git-dir=" +
                                                            (apart / "g").string()});
         return work;
       }},
      {"a Git folder apart whose core.worktree names the working folder, opened by itself",
       false,
       [](const fs::path& work, const fs::path& apart) {
         const fs::path git_folder = apart / "g";
         test::run_git(apart, {"init", "-q", "-b", "main", "--bare", git_folder.string()});
         test::run_git(git_folder, {"config", "core.bare", "false"});
         test::run_git(git_folder, {"config", "core.worktree", work.string()});
         return git_folder;
       }},
      {"the same, with another repository's Git folder inside the working folder", false,
       [](const fs::path& work, const fs::path& apart) {
         test::run_git(work, {"init", "-q", "-b", "main"});
         const fs::path git_folder = apart / "g";
         test::run_git(apart, {"init", "-q", "-b", "main", "--bare", git_folder.string()});
         test::run_git(git_folder, {"config", "core.bare", "false"});
         test::run_git(git_folder, {"config", "core.worktree", work.string()});
         return git_folder;
       }},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    test::TempDir work;
    test::TempDir apart;
    const fs::path opened = layout.make(work.path(), apart.path());
    // git run on the working folder, told where the Git folder is.
    const std::string git_folder =
        test::run_git(opened, {"rev-parse", "--absolute-git-dir"});
    auto in_work = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"--git-dir=" + test::trimmed(git_folder),
                                 "--work-tree=" + work.path().string()});
      return test::run_git(work.path(), args);
    };
    in_work({"config", "user.name", "T"});
    in_work({"config", "user.email", "t@example.com"});
    test::write_file(work.path() / "a.txt", "a\n");
    in_work({"add", "a.txt"});
    in_work({"commit", "-q", "-m", "first"});

    const struct {
      const char* state;
      std::function<void()> arrange;
      bool clean;
    } states[] = {
        {"clean", [] {}, true},
        {"an untracked file", [&] { test::write_file(work.path() / "new.txt", "n\n"); }, false},
        {"a changed file", [&] { test::write_file(work.path() / "a.txt", "changed\n"); }, false},
    };
    for (const auto& state : states) {
      SCOPED_TRACE(state.state);
      state.arrange();
      auto handle = test::open_lg2(opened);
      auto second = same_repository_handle(handle.get());
      EXPECT_EQ(static_cast<bool>(second), layout.given);
      for (git_repository* each : {handle.get(), second.get()}) {
        if (each == nullptr) continue;
        auto answer = working_folder_clean(each);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, state.clean);
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::git
