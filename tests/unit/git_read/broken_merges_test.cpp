/*
 * Builds small git repositories and checks when a commit that has the message of a remote-tracking
 * merge, but one parent, is reported. Most tests start from TrackedRepo, where main equals
 * origin/main, shape the history with git and hand the repository to detect, which opens it
 * through libgit2. A table of cases covers histories that must give no report; the later tests
 * compare the help text, the answer with an unreadable index and the JSON form. SetUp isolates the
 * environment before a test body creates its first repository.
 */
#include <gtest/gtest.h>

#include <functional>

#include "git/history/broken_merges.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

// The two-parent merge in the table below carries this same text, so there the number of parents
// decides and not the wording.
const std::string kBrokenMessage = "Merge remote-tracking branch 'origin/main'";

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at each position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A clone-like repository: "main" pushed to a bare origin and tracking it.
struct TrackedRepo {
  test::BareRepo origin;
  TestRepo repo;
  TrackedRepo() {
    repo.write("base.txt", "base\n");
    repo.commit_all("base");
    repo.git({"remote", "add", "origin", origin.url()});
    // The -u records origin/main as the upstream of main; without it there is nothing to compare
    // local commits with.
    repo.git({"push", "-q", "-u", "origin", "main"});
  }
  std::string commit(const std::string& message) const {
    repo.git({"commit", "-q", "--allow-empty", "-m", message});
    return repo.rev();
  }
};

// The outer Result tells a failure from an answer, and the inner optional tells "nothing broken"
// from a report. The handle is closed on return, so the tests read the report without it.
Result<std::optional<git::BrokenMergeReport>> detect(const TestRepo& repo) {
  auto handle = test::open_fixture(repo.path());
  return git::detect_broken_merges_report(handle.get());
}

struct NoReportCase {
  std::string name;
  std::function<void(TrackedRepo&)> prepare;
};
// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const NoReportCase& c, std::ostream* os) { *os << c.name; }

class NoBrokenMerge : public ::testing::TestWithParam<NoReportCase> {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_P(NoBrokenMerge, GivesNoReport) {
  TrackedRepo tracked;
  GetParam().prepare(tracked);
  auto report = detect(tracked.repo);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_FALSE(report->has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoBrokenMerge,
    ::testing::Values(
        NoReportCase{"NothingLocal", [](TrackedRepo&) {}},
        NoReportCase{"NoUpstream",
                     [](TrackedRepo& t) {
                       t.repo.git({"branch", "--unset-upstream"});
                       t.commit(kBrokenMessage);
                     }},
        NoReportCase{"DetachedHead",
                     [](TrackedRepo& t) {
                       t.commit(kBrokenMessage);
                       // The broken commit is still at HEAD, but HEAD no longer names a branch
                       // that could have an upstream.
                       t.repo.git({"checkout", "-q", "--detach"});
                     }},
        NoReportCase{"RealMergeWithTwoParents",
                     [](TrackedRepo& t) {
                       t.repo.git({"checkout", "-q", "-b", "side"});
                       t.commit("side work");
                       t.repo.git({"checkout", "-q", "main"});
                       t.commit("main work");
                       t.repo.git({"merge", "-q", "--no-ff", "-m", kBrokenMessage, "side"});
                     }},
        NoReportCase{"OtherMergeWording", [](TrackedRepo& t) { t.commit("Merge branch 'topic'"); }},
        NoReportCase{"LowerCaseWording",
                     [](TrackedRepo& t) { t.commit("merge remote-tracking branch 'origin/main'"); }},
        NoReportCase{"LeadingSpaceBeforeTheWords",
                     [](TrackedRepo& t) {
                       test::commit_raw(t.repo.path(), " " + kBrokenMessage, "A", 0, 0);
                     }},
        NoReportCase{"BrokenCommitAlreadyOnTheUpstream",
                     [](TrackedRepo& t) {
                       t.commit(kBrokenMessage);
                       // The push moves origin/main onto the broken commit, so "local work" is the
                       // one commit ahead of it.
                       t.repo.git({"push", "-q", "origin", "main"});
                       t.commit("local work");
                     }}),
    [](const auto& info) { return info.param.name; });

class BrokenMergeReport : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_F(BrokenMergeReport, RepositoryWithoutCommitsGivesNoReport) {
  TestRepo repo;
  auto report = detect(repo);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_FALSE(report->has_value());
}

TEST_F(BrokenMergeReport, ListsBrokenCommitsNewestFirstWithTheHelpText) {
  TrackedRepo tracked;
  const std::string older = tracked.commit(kBrokenMessage);
  tracked.commit("real work");
  const std::string newer = tracked.commit(kBrokenMessage + "\n\nsecond line\n");
  // Staged once and then changed again, base.txt is expected to count twice, which gives the 2 for
  // {MODIFIED}; new.txt gives the 1 for {UNTRACKED}.
  tracked.repo.write("base.txt", "staged\n");
  tracked.repo.git({"add", "base.txt"});
  tracked.repo.write("base.txt", "and changed again\n");
  tracked.repo.write("new.txt", "untracked\n");

  test::LogCapture capture;
  auto report = detect(tracked.repo);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->has_value());
  const auto& r = **report;
  ASSERT_EQ(r.broken.size(), 2u);
  EXPECT_EQ(r.broken[0].id, newer);
  EXPECT_EQ(r.broken[0].short_id, newer.substr(0, 8));
  EXPECT_EQ(r.broken[0].message, kBrokenMessage + "\n\nsecond line");
  EXPECT_EQ(r.broken[1].id, older);

  const std::string lines = "  - " + newer.substr(0, 8) + " (parents: 1; message: \"" + kBrokenMessage +
                            "\n\nsecond line\")\n  - " + older.substr(0, 8) +
                            " (parents: 1; message: \"" + kBrokenMessage + "\")";
  std::string expected = test::golden("broken_merge_help.txt");
  // The placeholders are filled one after the other, so text put in early is searched again for
  // the later ones. {AHEAD} is 3 because the ordinary commit between the two broken ones counts
  // too.
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"{WORKDIR}", tracked.repo.path_string() + "/"},
           {"{BRANCH}", "main"},
           {"{HEAD}", newer},
           {"{UPSTREAM}", tracked.repo.rev("origin/main")},
           {"{AHEAD}", "3"},
           {"{BEHIND}", "0"},
           {"{MODIFIED}", "2"},
           {"{UNTRACKED}", "1"},
           {"{LINES}", lines}}) {
    expected = replace_all(expected, from, to);
  }
  EXPECT_EQ(r.claude_message, expected);
  EXPECT_NE(capture.text().find("[get_status] done in "), std::string::npos);
}

TEST_F(BrokenMergeReport, UnreadableStatusCountsAsNothingUncommitted) {
  TrackedRepo tracked;
  tracked.commit(kBrokenMessage);
  tracked.repo.write("untracked.txt", "x\n");
  // With a working status the new file would count as one untracked; the zeros expected below show
  // that a failed status leaves the report standing.
  test::write_file(tracked.repo.path() / ".git" / "index", "not an index");
  auto report = detect(tracked.repo);
  ASSERT_TRUE(report.has_value()) << report.error();
  ASSERT_TRUE(report->has_value());
  EXPECT_NE((*report)->claude_message.find("\n- Uncommitted: 0 modified, 0 untracked\n"), std::string::npos);
}

TEST(BrokenMergeJson, RecordsInDeclarationOrder) {
  git::BrokenMergeReport report{{{"0123456789abcdef0123456789abcdef01234567", "01234567", "m"}}, "help"};
  EXPECT_EQ(test::json_text(report),
            R"({"broken":[{"id":"0123456789abcdef0123456789abcdef01234567","short_id":"01234567","message":"m"}],"claude_message":"help"})");
}

}  // namespace
}  // namespace vantrel
