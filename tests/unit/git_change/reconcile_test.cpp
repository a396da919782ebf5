/*
 * Checks that reconcile_workdir puts files which HEAD has and the index has lost back into the
 * index when the copy on disk is equal, and lists differing copies for review without changing
 * them. The tests build a repository with git, open a libgit2 handle once the files are in place,
 * and compare the result with git's status. The last test fixes the JSON form of the result.
 */
#include "git/change/reconcile.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "change_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;

// Equal times before and after a call stand for no write of the index; a write within one tick of
// the file system's clock would not show.
std::filesystem::file_time_type index_time(const TestRepo& repo) {
  return std::filesystem::last_write_time(repo.path() / ".git/index");
}

TEST(ReconcileWorkdir, CleanRepositoryGivesEmptyResultAndWritesNoIndex) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.write("untracked.txt", "u\n");
  // Taken before the handle is opened, so a write while opening would fail the test as well.
  const auto before = index_time(repo);
  auto handle = test::open_lg2(repo);
  auto result = reconcile_workdir(handle.get());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->auto_resolved, 0u);
  EXPECT_TRUE(result->needs_review.empty());
  EXPECT_EQ(index_time(repo), before);
}

TEST(ReconcileWorkdir, RestagesEqualCopiesAndListsDifferentOnes) {
  TestRepo repo;
  repo.write("same.txt", "same\n");
  repo.write("diff.txt", "synced\n");
  repo.write("space.txt", "text\n");
  repo.write("gone.txt", "gone\n");
  repo.commit_all("first");
  repo.git({"rm", "-q", "--cached", "same.txt", "diff.txt", "space.txt", "gone.txt"});
  repo.write("diff.txt", "  mine\n\n");
  repo.write("space.txt", "text\n\n");
  repo.remove("gone.txt");
  repo.write("new.txt", "new\n");
  auto handle = test::open_lg2(repo);

  auto result = reconcile_workdir(handle.get());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->auto_resolved, 1u);
  ASSERT_EQ(result->needs_review.size(), 2u);
  EXPECT_EQ(result->needs_review[0].path, "diff.txt");
  // One extra line end makes a difference here, although the message shows both texts trimmed.
  EXPECT_EQ(result->needs_review[1].path, "space.txt");
  EXPECT_EQ(result->needs_review[0].description,
            "'diff.txt' has local changes that differ from the synced version.");
  EXPECT_EQ(result->needs_review[0].claude_message,
            "I have a file that differs between my local version and the version from the remote "
            "repository after a sync. Please help me resolve this.\n\n**File:** `diff.txt`\n\n"
            "**Remote/synced version:**\n```\nsynced\n```\n\n**My local version:**\n```\nmine\n"
            "```\n\nPlease:\n1. Compare both versions and identify the differences\n2. Merge "
            "both sets of changes so nothing important is lost\n3. Give me the final resolved "
            "file content\n\nIf the changes conflict, explain the trade-off and recommend the "
            "best resolution.");
  // same.txt has no row, as HEAD, index and disk agree again; a listed file keeps its two rows.
  EXPECT_EQ(porcelain(repo),
            "D  diff.txt\nD  gone.txt\nD  space.txt\n?? diff.txt\n?? new.txt\n?? space.txt\n");
  EXPECT_EQ(repo.read("diff.txt"), "  mine\n\n");
}

// Without a commit there is no HEAD tree to compare with; that is an empty success, not an error.
TEST(ReconcileWorkdir, UnbornHeadGivesEmptyResult) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  auto handle = test::open_lg2(repo);
  auto result = reconcile_workdir(handle.get());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->auto_resolved, 0u);
  EXPECT_TRUE(result->needs_review.empty());
}

// The link is listed as a differing file, but the text of its target must not reach the message.
TEST(ReconcileWorkdir, SymbolicLinkIsComparedAsLinkAndNeverFollowed) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.git({"rm", "-q", "--cached", "a.txt"});
  test::TempDir outside;
  test::write_file(outside / "secret.txt", "top secret\n");
  repo.remove("a.txt");
  std::filesystem::create_symlink(outside / "secret.txt", repo.path() / "a.txt");
  auto handle = test::open_lg2(repo);
  auto result = reconcile_workdir(handle.get());
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->needs_review.size(), 1u);
  EXPECT_EQ(result->needs_review[0].claude_message.find("top secret"), std::string::npos);
}

TEST(ReconcileWorkdir, BareRepositoryHasNoWorkingDirectory) {
  test::BareRepo bare;
  auto handle = test::open_lg2(bare.path());
  auto result = reconcile_workdir(handle.get());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No working directory");
}

// ordered_json keeps insertion order; a plain json object would sort its keys and put
// claude_message before path.
TEST(ReconcileJson, CompactInDeclarationOrder) {
  ReconcileResult result{.auto_resolved = 2,
                         .needs_review = {ReviewFile{"é.txt", "d", "m\n"}}};
  nlohmann::ordered_json json = result;
  EXPECT_EQ(json.dump(), R"({"auto_resolved":2,"needs_review":[{"path":"é.txt","description":"d","claude_message":"m\n"}]})");
  nlohmann::ordered_json empty = ReconcileResult{};
  EXPECT_EQ(empty.dump(), R"({"auto_resolved":0,"needs_review":[]})");
}

}  // namespace
}  // namespace vantrel::git
