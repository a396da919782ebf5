/*
 * Builds real repositories on disk, brings each into one situation, and compares what
 * git::get_status reports with exact expected values. The parameterised suite starts from one
 * commit holding a.txt and .gitignore, lets the case change it, and compares the files flattened
 * to text. The single tests cover HEAD and upstream situations, where ahead_behind may fail while
 * the status still succeeds with zero counts. In these tests the handle is opened after the
 * repository has reached its final state. The JSON test needs no repository and checks the text
 * written for values made in memory.
 */
#include <gtest/gtest.h>

#include <functional>

#include "git/status/status.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

// Turns each file into one string, so a mismatch prints readably: a staged change of a.txt gives
// "a.txt|modified|staged", an unstaged one "a.txt|modified". The order is kept, so comparing the
// result also checks the order of the files.
std::vector<std::string> rows(const git::RepoStatus& status) {
  std::vector<std::string> out;
  for (const auto& f : status.files) out.push_back(f.path + "|" + f.status + (f.staged ? "|staged" : ""));
  return out;
}

// An empty `rows` says two things: no file is listed, and the status must call itself clean.
struct StatusCase {
  std::string name;
  std::function<void(TestRepo&)> prepare;
  std::vector<std::string> rows;
  bool has_conflicts = false;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// StatusCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class WorkingTreeStatus : public ::testing::TestWithParam<StatusCase> {
 protected:
  // SetUp runs before the test body, so the environment is isolated before TestRepo is constructed
  // or a git command runs.
  void SetUp() override { test::isolate_environment(); }
};

TEST_P(WorkingTreeStatus, RowsFollowTheStatusBits) {
  TestRepo repo;
  repo.write("a.txt", "one\n");
  // The pattern has no slash, so it matches at any depth: both debug.log and logs/deep.log are
  // ignored.
  repo.write(".gitignore", "*.log\n");
  repo.commit_all("first");
  GetParam().prepare(repo);

  auto handle = test::open_fixture(repo.path());
  auto status = git::get_status(handle.get());
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(rows(*status), GetParam().rows);
  EXPECT_EQ(status->has_conflicts, GetParam().has_conflicts);
  // Untracked files count as changes here, so a case that lists only untracked rows must not be
  // clean.
  EXPECT_EQ(status->is_clean, GetParam().rows.empty());
  EXPECT_EQ(status->branch, "main");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingTreeStatus,
    ::testing::Values(
        StatusCase{"Unchanged", [](TestRepo&) {}, {}},
        StatusCase{"OnlyIgnoredFilesChanged",
                   [](TestRepo& r) { r.write("debug.log", "x"); r.write("logs/deep.log", "y"); },
                   {}},
        StatusCase{"StagedThenChangedAgain",
                   [](TestRepo& r) {
                     // HEAD holds "one", the index "two" and the working tree "three". Both
                     // comparisons differ, so one path gives two rows, the staged one first.
                     r.write("a.txt", "two\n");
                     r.git({"add", "a.txt"});
                     r.write("a.txt", "three\n");
                   },
                   {"a.txt|modified|staged", "a.txt|modified"}},
        StatusCase{"StagedNewFileThenChanged",
                   [](TestRepo& r) {
                     // HEAD lacks n.txt, so the index side is an addition. The working tree is
                     // compared with the index, which has the file, so that side is a
                     // modification.
                     r.write("n.txt", "1\n");
                     r.git({"add", "n.txt"});
                     r.write("n.txt", "2\n");
                   },
                   {"n.txt|added|staged", "n.txt|modified"}},
        StatusCase{"StagedNewFileThenDeleted",
                   [](TestRepo& r) {
                     // The index still holds n.txt after the file is gone, so the addition stays
                     // listed next to the deletion.
                     r.write("n.txt", "1\n");
                     r.git({"add", "n.txt"});
                     r.remove("n.txt");
                   },
                   {"n.txt|added|staged", "n.txt|deleted"}},
        StatusCase{"StagedDeletionAndUnstagedDeletion",
                   [](TestRepo& r) {
                     // b.txt must be committed first, or removing it would leave nothing to
                     // report. `git rm` takes a.txt out of the index too, which makes that
                     // deletion staged; removing b.txt from disk alone leaves its deletion
                     // unstaged.
                     r.write("b.txt", "b\n");
                     r.commit_all("b");
                     r.git({"rm", "-q", "a.txt"});
                     r.remove("b.txt");
                   },
                   {"a.txt|deleted|staged", "b.txt|deleted"}},
        StatusCase{"StagedRenameShowsTheOldPath",
                   [](TestRepo& r) { r.git({"mv", "a.txt", "b.txt"}); },
                   {"a.txt|renamed|staged"}},
        StatusCase{"NewFolderGivesOneRowPerFile",
                   [](TestRepo& r) {
                     // The folder is not collapsed into a single "dir/" row. Rows come in path
                     // order, not in the order of writing, so dir/sub/z.txt is first although it
                     // was written last.
                     r.write("dir/x.txt", "x");
                     r.write("dir/y.txt", "y");
                     r.write("dir/sub/z.txt", "z");
                   },
                   {"dir/sub/z.txt|untracked", "dir/x.txt|untracked", "dir/y.txt|untracked"}},
        StatusCase{"TypeChangeAloneIsNotListed",
                   [](TestRepo& r) {
                     // The file has to go first, since create_symlink fails on an existing path.
                     // The tracked path then changes from regular file to link, which gives no row
                     // and so still counts as clean.
                     r.remove("a.txt");
                     std::filesystem::create_symlink(".gitignore", r.path() / "a.txt");
                   },
                   {}},
        StatusCase{"ConflictGivesOneUnstagedRow",
                   [](TestRepo& r) { test::make_conflicted_merge(r, "c.txt"); },
                   {"c.txt|conflicted"},
                   true}),
    [](const auto& info) { return info.param.name; });

class StatusOfHead : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_F(StatusOfHead, RepositoryWithoutCommits) {
  TestRepo repo;
  // With no commit there is no tree to compare with, so everything in the index is an addition.
  repo.write("staged.txt", "s");
  repo.git({"add", "staged.txt"});
  repo.write("loose.txt", "l");
  auto handle = test::open_fixture(repo.path());
  auto status = git::get_status(handle.get());
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->branch, "(no commits)");
  EXPECT_EQ(rows(*status), (std::vector<std::string>{"loose.txt|untracked", "staged.txt|added|staged"}));
  EXPECT_EQ(status->ahead, 0u);
  EXPECT_EQ(status->behind, 0u);
  EXPECT_FALSE(status->is_clean);
  // Asked directly, the branch name is an error; the status puts the label "(no commits)" in its
  // place.
  EXPECT_EQ(git::current_branch_name(handle.get()).error(), "No HEAD found (empty repository?)");
  EXPECT_FALSE(git::ahead_behind(handle.get()).has_value());
}

TEST_F(StatusOfHead, DetachedHeadHasNoCounts) {
  TestRepo repo;
  repo.commit_all("one");
  repo.commit_all("two");
  // HEAD~1 exists because there are two commits; one alone would make the checkout fail.
  repo.git({"checkout", "-q", "--detach", "HEAD~1"});
  auto handle = test::open_fixture(repo.path());
  auto status = git::get_status(handle.get());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->branch, "HEAD");
  EXPECT_EQ(status->ahead, 0u);
  EXPECT_EQ(status->behind, 0u);
  EXPECT_FALSE(git::ahead_behind(handle.get()).has_value());
}

TEST_F(StatusOfHead, WithoutUpstreamTheWholeHistoryIsAhead) {
  TestRepo repo;
  for (int i = 0; i < 5; ++i) repo.commit_all("c" + std::to_string(i));
  // Adding a remote does not contact it, so the path need not exist. It also sets no upstream for
  // main, so all five commits count as ahead.
  repo.git({"remote", "add", "upstream", "/nowhere"});
  auto handle = test::open_fixture(repo.path());
  auto status = git::get_status(handle.get());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ahead, 5u);
  EXPECT_EQ(status->behind, 0u);
  EXPECT_FALSE(status->has_remote) << "only a remote named origin counts";
}

TEST_F(StatusOfHead, CountsAgainstTheUpstream) {
  test::BareRepo origin;
  TestRepo repo;
  repo.commit_all("base");
  repo.git({"remote", "add", "origin", origin.url()});
  // -u records origin/main as the upstream of main, which the counts are then taken against.
  repo.git({"push", "-q", "-u", "origin", "main"});
  repo.commit_all("local 1");
  repo.commit_all("local 2");
  // One commit on the server that this clone has fetched but not merged.
  TestRepo other;
  // Pulling the base commit first gives both clones a common ancestor and makes the later push a
  // fast-forward, which the server accepts.
  other.git({"pull", "-q", origin.url(), "main"});
  other.commit_all("remote");
  other.git({"push", "-q", origin.url(), "main"});
  // Fetching moves origin/main and leaves main alone. From "base" there are now two commits on the
  // local side and one on the other, hence 2 ahead and 1 behind.
  repo.git({"fetch", "-q", "origin"});

  auto handle = test::open_fixture(repo.path());
  auto status = git::get_status(handle.get());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ahead, 2u);
  EXPECT_EQ(status->behind, 1u);
  EXPECT_TRUE(status->has_remote);
}

TEST_F(StatusOfHead, FailureIsReportedAndStillTimed) {
  // A bare repository has no working tree to compare, which makes the status call fail after the
  // handle opened normally.
  test::BareRepo bare;
  auto handle = test::open_fixture(bare.path());
  test::LogCapture capture;
  auto status = git::get_status(handle.get());
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with("Failed to get status: ")) << status.error();
  EXPECT_NE(capture.text().find("[get_status] start"), std::string::npos);
  EXPECT_NE(capture.text().find("[get_status] done in "), std::string::npos);
}

TEST_F(StatusOfHead, PathThatIsNotUtf8BecomesEmpty) {
  TestRepo repo;
  repo.commit_all("base");
  // The byte 0xFF never occurs in UTF-8. The file still gets its row, with an empty path, so the
  // change is not lost from the list.
  repo.write("bad-\xff.txt", "x");
  auto handle = test::open_fixture(repo.path());
  auto status = git::get_status(handle.get());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(rows(*status), std::vector<std::string>{"|untracked"});
}

TEST(StatusJson, CompactInDeclarationOrder) {
  git::RepoStatus clean{.branch = "main", .has_remote = true};
  EXPECT_EQ(test::json_text(clean),
            R"({"branch":"main","files":[],"ahead":0,"behind":0,"has_conflicts":false,"is_clean":true,"has_remote":true})");
  // The path holds a real quote and a real backslash, and both must come out escaped, while é is
  // written as it is. Fields left out here show their defaults, such as `behind` at 0.
  git::RepoStatus changed{.branch = "dev",
                          .files = {{"q\"uote\\é.txt", "modified", true}},
                          .ahead = 3,
                          .is_clean = false};
  EXPECT_EQ(test::json_text(changed),
            R"({"branch":"dev","files":[{"path":"q\"uote\\é.txt","status":"modified","staged":true}],"ahead":3,"behind":0,"has_conflicts":false,"is_clean":false,"has_remote":false})");
}

}  // namespace
}  // namespace vantrel
