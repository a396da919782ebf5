/*
 * Checks how git::open_repo and git::open_or_init_repo treat a folder. The first opens a
 * repository only at the path given; the second creates one where there is none, and unstages what
 * is staged unless that would lose content or disturb a merge. The tests set up real repositories,
 * call one or both, then ask git or the file system what changed, so they check effects on disk as
 * well as returned values. The last test covers the log lines of git::OperationTimer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "git/operation_timer.hpp"
#include "read_helpers.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

class RepositoryAccess : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

// One path per line for what differs between HEAD and the index; an empty string means nothing is
// staged.
std::string staged_names(const TestRepo& repo) {
  return repo.git({"diff", "--cached", "--name-only"});
}

TEST_F(RepositoryAccess, OpenRepoRefusesSubfolderWhileOpenOrInitNestsARepository) {
  TestRepo outer;
  outer.write("sub/file.txt", "x\n");
  outer.commit_all("first");
  const std::string sub = (outer.path() / "sub").string();

  auto plain = git::open_repo(sub);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().starts_with("Failed to open repository: ")) << plain.error();
  // The enclosing repository exists, so NotFound shows that open_repo does not search the parent
  // folders.
  EXPECT_NE(plain.error().find("code=NotFound (-3)"), std::string::npos) << plain.error();

  auto nested = git::open_or_init_repo(sub);
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_TRUE(fs::is_directory(outer.path() / "sub" / ".git"));
  // The outer repository has a commit, so an unborn HEAD proves that the handle belongs to the new
  // repository in sub.
  EXPECT_EQ(git_repository_head_unborn(nested->get()), 1);
}

TEST_F(RepositoryAccess, OpenOrInitCreatesMissingFoldersWithUnbornHead) {
  test::TempDir base;
  const fs::path target = base.path() / "a" / "b" / "project";
  auto repo = git::open_or_init_repo(target.string());
  ASSERT_TRUE(repo.has_value()) << repo.error();
  EXPECT_TRUE(fs::is_directory(target / ".git"));
  EXPECT_EQ(git_repository_is_bare(repo->get()), 0);
  EXPECT_EQ(git_repository_head_unborn(repo->get()), 1);
}

TEST_F(RepositoryAccess, OpenOrInitUnstagesEverythingAndLeavesFilesAlone) {
  TestRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  repo.write("a.txt", "two\n");
  repo.write("new.txt", "new\n");
  repo.git({"add", "-A"});
  // Makes sure there is something to unstage; otherwise the empty result below would prove
  // nothing.
  ASSERT_FALSE(staged_names(repo).empty());

  ASSERT_TRUE(git::open_or_init_repo(repo.path_string()).has_value());
  EXPECT_EQ(staged_names(repo), "");
  EXPECT_EQ(repo.read("a.txt"), "two\n");
  EXPECT_EQ(repo.read("new.txt"), "new\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M a.txt\n?? new.txt\n");
}

TEST_F(RepositoryAccess, OpenOrInitKeepsStagedContentThatExistsNowhereElse) {
  struct Case {
    std::string name;
    std::function<void(const TestRepo&)> change_after_staging;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"changed again", [](const TestRepo& r) { r.write("a.txt", "three\n"); }, "MM a.txt\n"},
      {"deleted", [](const TestRepo& r) { r.remove("a.txt"); }, "MD a.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "b\n");
    repo.commit_all("first");
    repo.write("a.txt", "two\n");
    repo.write("b.txt", "b staged\n");  // the same on disk: the reset alone loses nothing here
    repo.git({"add", "-A"});
    // Until this runs, "two\n" is both in the index and on disk. Afterwards the index holds the
    // only copy, which a reset would throw away.
    c.change_after_staging(repo);

    // Starts after the setup, so the single INFO line expected below comes from the call under
    // test.
    test::LogCapture logs;
    ASSERT_TRUE(git::open_or_init_repo(repo.path_string()).has_value());
    EXPECT_EQ(repo.git({"show", ":a.txt"}), "two\n");
    // b.txt stays staged too: one file at risk holds back the whole reset, not just its own part.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), c.status + "M  b.txt\n");
    const auto lines = logs.messages("app_lib::git::repo", "INFO");
    ASSERT_EQ(lines.size(), 1u);
    // The count is 1 and not 2 because the staged content of b.txt is also on disk.
    EXPECT_EQ(lines[0],
              "Open: staged changes kept as they are, because the staged content of 1 file(s) "
              "exists nowhere else: a.txt");
  }
}

TEST_F(RepositoryAccess, OpenOrInitKeepsAMergeInProgressAndItsConflicts) {
  TestRepo repo;
  repo.write("f.txt", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("f.txt", "theirs\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("f.txt", "ours\n");
  repo.commit_all("ours");
  // Both branches changed the same line, so the merge stops on a conflict and git exits with a
  // nonzero status.
  EXPECT_NE(test::run_git_status(repo.path(), {"merge", "other"}), 0);

  ASSERT_TRUE(git::open_or_init_repo(repo.path_string()).has_value());
  // MERGE_HEAD is what makes the next commit a merge, and the unmerged entries hold the sides of
  // the conflict; a reset of the index would lose both.
  EXPECT_TRUE(fs::exists(repo.path() / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(repo.git({"diff", "--name-only", "--diff-filter=U"}), "f.txt\n");
}

TEST_F(RepositoryAccess, OpenSetsLongPathsOnceAndSurvivesALockedConfig) {
  TestRepo repo;
  const fs::path config = repo.path() / ".git" / "config";
  ASSERT_TRUE(git::open_repo(repo.path_string()).has_value());
  EXPECT_EQ(repo.git({"config", "--local", "core.longpaths"}), "true\n");

  // Already true: the file is left as it is (libgit2 rewrites it by rename, new inode).
  struct stat before {};
  ASSERT_EQ(::stat(config.c_str(), &before), 0);
  ASSERT_TRUE(git::open_repo(repo.path_string()).has_value());
  struct stat after {};
  ASSERT_EQ(::stat(config.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A configuration that cannot be written does not stop the opening.
  repo.git({"config", "--local", "core.longpaths", "false"});
  // git and libgit2 both take this lock file to write the configuration, so its presence makes the
  // write fail. The value has to be set to false before that, as git config needs the same lock,
  // and so that the opening has something to write.
  test::write_file(repo.path() / ".git" / "config.lock", "");
  EXPECT_TRUE(git::open_repo(repo.path_string()).has_value());
  EXPECT_TRUE(git::open_or_init_repo(repo.path_string()).has_value());
  // The failed write must not leave a libgit2 error behind, which later code could report as its
  // own.
  EXPECT_EQ(git_error_last(), nullptr);
}

TEST_F(RepositoryAccess, PathsHoldingNulAreRefusedBeforeLibgit2) {
  // The length is given because a string built from the bare literal would end at the NUL. A C
  // function would likewise see only "/tmp/a", which is a different folder.
  const std::string path("/tmp/a\0b", 8);
  const std::string nul = "data contained a nul byte that could not be represented as a string";
  EXPECT_EQ(git::open_repo(path).error(), "Failed to open repository: " + nul);
  EXPECT_EQ(git::open_or_init_repo(path).error(), "Failed to initialize repository: " + nul);
}

TEST_F(RepositoryAccess, InitFailureReportsTheInitialisationError) {
  test::TempDir base;
  // A folder cannot be made below a regular file, whatever rights the user has, so this fails for
  // root as well.
  test::write_file(base.path() / "plain-file", "x");
  auto repo = git::open_or_init_repo((base.path() / "plain-file" / "child").string());
  ASSERT_FALSE(repo.has_value());
  EXPECT_TRUE(repo.error().starts_with("Failed to initialize repository: ")) << repo.error();
}

// A repository made inside another's Git folder would list that folder's own files as
// untracked changes, and a discard would delete them: such folders are refused, while a new
// repository in a plain subfolder of a working tree is still made.
TEST_F(RepositoryAccess, OpenOrInitRefusesFoldersInsideAGitFolder) {
  TestRepo outer;
  outer.write("file.txt", "x\n");
  outer.commit_all("first");
  test::BareRepo bare;
  test::TempDir links;
  // The link's own path has no .git in it, so the refusal depends on resolving where it leads.
  fs::create_directory_symlink(outer.path() / ".git" / "refs", links.path() / "refs-link");

  const struct {
    const char* name;
    fs::path folder;
  } refused[] = {
      {"objects", outer.path() / ".git" / "objects"},
      {"nested refs", outer.path() / ".git" / "refs" / "heads"},
      {"missing folders", outer.path() / ".git" / "new" / "deeper"},
      {"bare repository", bare.path() / "objects"},
      {"through a link", links.path() / "refs-link" / "tags"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    // Noted before the call because the rows mix existing and missing folders: a refusal must
    // neither create the missing ones nor remove the others.
    const bool existed = fs::exists(row.folder);
    auto repo = git::open_or_init_repo(row.folder.string());
    ASSERT_FALSE(repo.has_value());
    // The message quotes the folder as it was passed in, even for the row that goes through a
    // link.
    EXPECT_TRUE(repo.error().starts_with("Failed to initialize repository: '" +
                                         row.folder.string() + "' is inside the Git folder '"))
        << repo.error();
    EXPECT_FALSE(fs::exists(row.folder / ".git"));
    EXPECT_EQ(fs::exists(row.folder), existed);
  }
  // The refused calls left nothing in the outer working tree.
  EXPECT_EQ(outer.git({"status", "--porcelain"}), "");

  // The counterpart to the refusals: lying inside another repository's working tree is no reason
  // to refuse, and the missing folder is created.
  auto sub = git::open_or_init_repo((outer.path() / "sub").string());
  ASSERT_TRUE(sub.has_value()) << sub.error();
  EXPECT_TRUE(fs::is_directory(outer.path() / "sub" / ".git"));
}

TEST(OperationTimer, WritesStartAndWholeMillisecondsDoneLines) {
  test::LogCapture capture;
  { git::OperationTimer timer("fetch"); }
  // '.' does not match a line break here, so the done line must directly follow the start line
  // with nothing but a prefix before its tag. \d+ms accepts 0ms but not a fraction such as 0.4ms.
  const std::regex lines(
      R"(\[app_lib::git::repo\]\[INFO\] \[fetch\] start\n.*\[app_lib::git::repo\]\[INFO\] \[fetch\] done in \d+ms\n)");
  EXPECT_TRUE(std::regex_search(capture.text(), lines)) << capture.text();
}

}  // namespace
}  // namespace vantrel
