/*
 * Tests for the commit log, the commit count, the files changed by one commit, and the JSON form
 * of those records. Commits are made with the git command or as raw objects in a temporary
 * repository, then read back through a handle opened afresh by the fixture helpers, so each read
 * starts from what is on disk. The helpers reduce results to plain rows, flags or strings that can
 * be compared in one step.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "git/history/history.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

class History : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }

  // Opens its own handle on every call, so commits made between two calls are seen. A failed read
  // is recorded and returned as an empty list.
  std::vector<git::CommitEntry> log(const TestRepo& repo, std::size_t count = 20) {
    auto handle = test::open_fixture(repo.path());
    auto rows = git::read_commit_log(handle.get(), count);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows.value_or(std::vector<git::CommitEntry>{});
  }

  std::vector<bool> local_flags(const TestRepo& repo) {
    std::vector<bool> flags;
    for (const auto& row : log(repo)) flags.push_back(row.is_local);
    return flags;
  }

  std::uint64_t count(const TestRepo& repo) {
    auto handle = test::open_fixture(repo.path());
    auto total = git::count_commits(handle.get());
    EXPECT_TRUE(total.has_value()) << total.error();
    // No test expects 999 commits, so a failed count cannot pass for a real one, as 0 could in the
    // empty repository.
    return total.value_or(999);
  }
};

// The file is written but not committed, so the branch has no commit yet. That must read as an
// empty history, not as an error.
TEST_F(History, RepositoryWithoutCommitsIsEmptyAndCountsZero) {
  TestRepo repo;
  repo.write("a.txt", "a");
  EXPECT_TRUE(log(repo).empty());
  EXPECT_EQ(count(repo), 0u);
}

TEST_F(History, RowsAreNewestFirstAndLimitedByCount) {
  TestRepo repo;
  std::vector<std::string> ids;
  for (int i = 1; i <= 4; ++i) ids.push_back(repo.commit_all("c" + std::to_string(i)));
  // Four commits with a limit of three give c4, c3, c2. ids is in order of creation, so the newest
  // row matches ids[3], cut to its first 8 hex digits.
  auto rows = log(repo, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, ids[3].substr(0, 8));
  EXPECT_EQ(rows[0].message, "c4");
  EXPECT_EQ(rows[2].message, "c2");
  EXPECT_EQ(rows[0].author, "Test Author");
  for (const auto& row : rows) EXPECT_EQ(row.id.size(), 8u);
  EXPECT_TRUE(log(repo, 0).empty());
  EXPECT_EQ(count(repo), 4u);
}

// Takes one repository through three states: no upstream, where every row is local; two commits
// ahead of the upstream, where just the first two rows are; and a detached HEAD, where no row is.
TEST_F(History, LocalMarkingFollowsTheAheadCount) {
  test::BareRepo origin;
  TestRepo repo;
  repo.commit_all("one");
  repo.commit_all("two");
  EXPECT_EQ(local_flags(repo), (std::vector<bool>{true, true})) << "no upstream: all local";

  repo.git({"remote", "add", "origin", origin.url()});
  // The -u option records the upstream. Without it the branch would still have nothing to be
  // compared with, and all four rows below would be marked local.
  repo.git({"push", "-q", "-u", "origin", "main"});
  repo.commit_all("three");
  repo.commit_all("four");
  EXPECT_EQ(local_flags(repo), (std::vector<bool>{true, true, false, false}));

  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(local_flags(repo), (std::vector<bool>{false, false, false, false}));
}

TEST_F(History, MessageAuthorAndDateFromTheRawCommit) {
  TestRepo repo;
  repo.commit_all("base");
  // 2024-03-05 23:30 at +01:00 is 22:30 UTC.
  test::commit_raw(repo.path(), "  subject line\n\n\tbody kept\n\n", "Zoë", 1709677800, 60);
  auto rows = log(repo, 1);
  ASSERT_EQ(rows.size(), 1u);
  // Blanks at both ends of the message are trimmed, while the empty line and the tab inside it
  // stay.
  EXPECT_EQ(rows[0].message, "subject line\n\n\tbody kept");
  EXPECT_EQ(rows[0].author, "Zoë");
  EXPECT_EQ(rows[0].date, "2024-03-05 22:30");

  // The bytes 0xff and 0xfe never occur in valid UTF-8. Such a message becomes empty and such a
  // name becomes "Unknown", and the commit is still listed.
  test::commit_raw(repo.path(), "bad \xff message", "bad \xfe name", 0, 0);
  rows = log(repo, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message, "");
  EXPECT_EQ(rows[0].author, "Unknown");
  EXPECT_EQ(rows[0].date, "1970-01-01 00:00");

  // A name that is present but empty stays empty, so "Unknown" is kept for names that cannot be
  // decoded.
  test::commit_raw(repo.path(), "nameless", "", 0, 0);
  EXPECT_EQ(log(repo, 1).at(0).author, "");
}

// The accepted range runs below zero, where -1 is one second before 1970, and up to the last
// second of the year 9999. The extreme 64-bit values must give an empty text, not overflow.
TEST(CommitTime, OutsideTheCalendarIsEmpty) {
  EXPECT_EQ(git::format_commit_time(-1), "1969-12-31 23:59");
  EXPECT_EQ(git::format_commit_time(253402300799), "9999-12-31 23:59");
  EXPECT_EQ(git::format_commit_time(INT64_MAX), "");
  EXPECT_EQ(git::format_commit_time(INT64_MIN), "");
}

TEST_F(History, CountEndsOnARepositoryWithAMissingCommit) {
  TestRepo repo;
  repo.commit_all("one");
  std::string middle = repo.commit_all("two");
  repo.commit_all("three");
  // A loose object lies in a folder named by the first two digits of its id, in a file named by
  // the rest. Deleting it breaks the chain between the newest commit and the oldest.
  std::filesystem::remove(repo.path() / ".git" / "objects" / middle.substr(0, 2) / middle.substr(2));
  auto handle = test::open_fixture(repo.path());
  auto total = git::count_commits(handle.get());
  ASSERT_TRUE(total.has_value()) << total.error();
  // The exact count is left open. What matters is that counting ends with a value between 1 and 3,
  // while the log reports an error for the same repository.
  EXPECT_GE(*total, 1u);
  EXPECT_LE(*total, 3u);
  EXPECT_FALSE(git::read_commit_log(handle.get(), 20).has_value()) << "the history reports the fault";
}

struct ChangedFilesCase {
  std::string name;
  std::vector<std::string> rows;  // "path|status"
};

class CommitDetail : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }

  // Joins path and status into one string per file. An error becomes a single "error: ..." row, so
  // the tests for failures can use the same helper and comparison.
  static std::vector<std::string> changed(const TestRepo& repo, const std::string& revision) {
    auto handle = test::open_fixture(repo.path());
    auto files = git::commit_changed_files(handle.get(), revision);
    if (!files) return {"error: " + files.error()};
    std::vector<std::string> rows;
    for (const auto& f : *files) rows.push_back(f.path + "|" + f.status);
    return rows;
  }
};

// The root commit has no parent, so its whole content counts as added. Rows come in path order,
// and the invalid byte 0xff in a file name is replaced by U+FFFD, the bytes EF BF BD.
TEST_F(CommitDetail, FilesAgainstTheFirstParent) {
  TestRepo repo;
  repo.write("b.txt", "b\n");
  repo.write("dir/a.txt", "a\n");
  const std::string root = repo.commit_all("root");
  repo.write("b.txt", "b2\n");
  repo.remove("dir/a.txt");
  repo.write("c\xff.txt", "c\n");
  const std::string second = repo.commit_all("second");
  repo.git({"mv", "b.txt", "moved.txt"});
  const std::string rename = repo.commit_all("rename");

  EXPECT_EQ(changed(repo, root), (std::vector<std::string>{"b.txt|added", "dir/a.txt|added"}));
  EXPECT_EQ(changed(repo, second),
            (std::vector<std::string>{"b.txt|modified", "c\xEF\xBF\xBD.txt|added", "dir/a.txt|deleted"}));
  EXPECT_EQ(changed(repo, "HEAD"), (std::vector<std::string>{"b.txt|deleted", "moved.txt|added"}))
      << "no rename detection";
}

TEST_F(CommitDetail, MergeCommitShowsWhatItBroughtToItsFirstParent) {
  TestRepo repo;
  repo.write("base.txt", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("side.txt", "side\n");
  repo.commit_all("side");
  repo.git({"checkout", "-q", "main"});
  repo.write("main.txt", "main\n");
  // This commit makes the two branches diverge. Without it git would fast-forward, HEAD would be
  // the plain "side" commit, and the same row would come out with no merge tested.
  repo.commit_all("main");
  repo.git({"merge", "-q", "--no-edit", "side"});
  EXPECT_EQ(changed(repo, "HEAD"), std::vector<std::string>{"side.txt|added"});
}

TEST_F(CommitDetail, RevisionErrors) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("root");
  // A tree id names an object that exists but is not a commit, which must give a different message
  // from an id that is not found.
  const std::string tree = repo.rev("HEAD^{tree}");
  auto not_found = changed(repo, "0123456789abcdef0123456789abcdef01234567");
  ASSERT_EQ(not_found.size(), 1u);
  EXPECT_TRUE(not_found[0].starts_with(
      "error: Commit not found '0123456789abcdef0123456789abcdef01234567': "))
      << not_found[0];
  auto not_commit = changed(repo, tree);
  ASSERT_EQ(not_commit.size(), 1u);
  EXPECT_TRUE(not_commit[0].starts_with("error: Not a commit '" + tree + "': ")) << not_commit[0];
}

TEST(HistoryJson, RecordsInDeclarationOrder) {
  git::CommitEntry entry{"0123abcd", "tab\there\x1b", "A", "2024-01-02 03:04", true};
  EXPECT_EQ(test::json_text(entry),
            R"({"id":"0123abcd","message":"tab\there\u001b","author":"A","date":"2024-01-02 03:04","is_local":true})");
  EXPECT_EQ(test::json_text(git::CommitFileEntry{"a/b.txt", "added"}),
            R"({"path":"a/b.txt","status":"added"})");
}

}  // namespace
}  // namespace vantrel
