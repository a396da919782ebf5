#include <gtest/gtest.h>

#include <functional>

#include "git/diff_full.hpp"
#include "read_helpers.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

using test::TestRepo;
using Rows = std::vector<std::string>;

// Each row as "line|content|type", "-" for an absent line number.
Rows rows(const git::FileDiff& diff) {
  Rows out;
  for (const auto& l : diff.lines) {
    out.push_back((l.line_num ? std::to_string(*l.line_num) : "-") + "|" + l.content + "|" + l.change_type);
  }
  return out;
}

struct FullCase {
  std::string name;
  std::function<void(TestRepo&)> prepare;  // runs on a repository holding a.txt = a b c
  std::function<Result<git::FileDiff>(git_repository*)> ask;
  Rows expected;
  std::optional<std::uint64_t> first_change;
  bool is_binary = false;
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

auto working(std::string path, bool staged) {
  return [=](git_repository* repo) { return git::working_full_diff(repo, path, staged); };
}
auto in_commit(std::string path, std::string revision = "HEAD") {
  return [=](git_repository* repo) { return git::commit_full_diff(repo, revision, path); };
}

class FullDiffs : public ::testing::TestWithParam<FullCase> {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_P(FullDiffs, MergedRows) {
  TestRepo repo;
  repo.write("a.txt", "a\nb\nc\n");
  repo.commit_all("base");
  GetParam().prepare(repo);
  auto handle = test::open_fixture(repo.path());
  auto diff = GetParam().ask(handle.get());
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_EQ(rows(*diff), GetParam().expected);
  EXPECT_EQ(diff->first_change_line, GetParam().first_change);
  EXPECT_EQ(diff->is_binary, GetParam().is_binary);
}

void commit_text(TestRepo& r, const std::string& text) {
  r.write("a.txt", text);
  r.commit_all("change");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDiffs,
    ::testing::Values(
        FullCase{"ChangedMiddleLine", [](TestRepo& r) { commit_text(r, "a\nB\nc\n"); }, in_commit("a.txt"),
                 {"1|a|normal", "-|b\n|removed", "2|B|added", "3|c|normal"}, 1},
        FullCase{"FirstLineDeleted", [](TestRepo& r) { r.write("a.txt", "b\nc\n"); }, working("a.txt", false),
                 {"-|a\n|removed", "1|b|normal", "2|c|normal"}, 0},
        FullCase{"DeletedByTheCommit",
                 [](TestRepo& r) {
                   r.remove("a.txt");
                   r.commit_all("delete");
                 },
                 in_commit("a.txt"), {"-|a\n|removed", "-|b\n|removed", "-|c\n|removed"}, 0},
        FullCase{"DeletedOnDisk", [](TestRepo& r) { r.remove("a.txt"); }, working("a.txt", false),
                 {"-|a\n|removed", "-|b\n|removed", "-|c\n|removed"}, 0},
        FullCase{"StagedDeletion", [](TestRepo& r) { r.git({"rm", "-q", "a.txt"}); }, working("a.txt", true),
                 {"-|a\n|removed", "-|b\n|removed", "-|c\n|removed"}, 0},
        FullCase{"NewFileInTheCommit",
                 [](TestRepo& r) {
                   r.write("n.txt", "x\ny");
                   r.commit_all("new");
                 },
                 in_commit("n.txt"), {"1|x|added", "2|y|added"}, 0},
        FullCase{"UntrackedFileIsAllNormal", [](TestRepo& r) { r.write("u.txt", "x\ny\n"); },
                 working("u.txt", false), {"1|x|normal", "2|y|normal"}, std::nullopt},
        FullCase{"UnchangedFile", [](TestRepo&) {}, working("a.txt", false),
                 {"1|a|normal", "2|b|normal", "3|c|normal"}, std::nullopt},
        FullCase{"EmptyNewFile", [](TestRepo& r) { r.write("e.txt", ""); }, working("e.txt", false), {},
                 std::nullopt},
        FullCase{"BinaryFile",
                 [](TestRepo& r) {
                   r.write("b.bin", std::string("\0\1\2", 3));
                   r.commit_all("bin");
                 },
                 in_commit("b.bin"), {}, std::nullopt, true},
        FullCase{"LastLineWithoutNewline", [](TestRepo& r) { r.write("a.txt", "a\nb\nc"); },
                 working("a.txt", false), {"1|a|normal", "2|b|normal", "-|c\n|removed", "3|c|added"}, 2},
        FullCase{"CrlfFileKeepsLineEndsOnlyInRemovedRows",
                 [](TestRepo& r) {
                   commit_text(r, "a\r\nb\r\nc\r\n");
                   r.write("a.txt", "a\r\nB\r\nc\r\n");
                 },
                 working("a.txt", false), {"1|a|normal", "-|b\r\n|removed", "2|B|added", "3|c|normal"}, 1},
        FullCase{"InvalidUtf8OnDiskGivesAnEmptyNewText",
                 [](TestRepo& r) { r.write("a.txt", "\xff\nb\nc\n"); }, working("a.txt", false),
                 {"-|a\n|removed"}, 0},
        FullCase{"InvalidUtf8InTheIndexIsReplaced",
                 [](TestRepo& r) {
                   r.write("a.txt", "\xff\nb\nc\n");
                   r.git({"add", "a.txt"});
                 },
                 working("a.txt", true), {"-|a\n|removed", "1|\xEF\xBF\xBD|added", "2|b|normal", "3|c|normal"}, 0},
        FullCase{"InvalidUtf8InTheCommitIsReplaced", [](TestRepo& r) { commit_text(r, "\xff\nb\nc\n"); },
                 in_commit("a.txt"), {"-|a\n|removed", "1|\xEF\xBF\xBD|added", "2|b|normal", "3|c|normal"}, 0},
        FullCase{"RelativePathLeavingTheWorkingFolderIsNotRead", [](TestRepo&) {},
                 working("../../../../../../../../../../etc/passwd", false), {}, std::nullopt},
        FullCase{"AbsolutePathIsNotRead", [](TestRepo&) {}, working("/etc/passwd", false), {},
                 std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(FullDiffWithoutCommits, StagedFileIsAllAdded) {
  test::isolate_environment();
  TestRepo repo;
  repo.write("n.txt", "1\n2\n");
  repo.git({"add", "n.txt"});
  auto handle = test::open_fixture(repo.path());
  auto diff = git::working_full_diff(handle.get(), "n.txt", true);
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_EQ(rows(*diff), (Rows{"1|1|added", "2|2|added"}));
  EXPECT_EQ(diff->first_change_line, 0u);
}

TEST(FullDiffErrors, RevisionErrorsAndBareRepositories) {
  test::isolate_environment();
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  auto handle = test::open_fixture(repo.path());
  auto missing = git::commit_full_diff(handle.get(), "nope", "a.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Commit not found 'nope': ")) << missing.error();

  test::BareRepo bare;
  auto bare_handle = test::open_fixture(bare.path());
  EXPECT_FALSE(git::working_full_diff(bare_handle.get(), "a.txt", false).has_value());
}

TEST(FullFileMerge, SplittingTheNewText) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(git::split_new_text(""), Lines{});
  EXPECT_EQ(git::split_new_text("\n"), Lines{""});
  EXPECT_EQ(git::split_new_text("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(git::split_new_text("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(git::split_new_text("a\nb\r"), (Lines{"a", "b\r"}));
  EXPECT_EQ(git::split_new_text("a\n\n\nb"), (Lines{"a", "", "", "b"}));
}

TEST(FullFileMerge, LineNumberCarriesAcrossHunksAndOverflowIsDropped) {
  const std::vector<git::PatchLine> patch = {
      {"H", "@@ -1,1 +1,1 @@", {}, {}}, {"-", "gone-top\n", 1, {}}, {"+", "one", {}, 1},
      {"H", "@@ -9,1 +9,0 @@", {}, {}}, {"-", "after-one\n", 9, {}},  // still under line 1
      {" ", "ctx", 4, 4},               {"-", "beyond\n", 5, {}},        // under 4, past the end
      {"++", "odd origin", {}, 2},      {"X", "unknown", {}, 3},
  };
  auto merged = git::build_full_file_lines({"one", "two"}, patch);
  git::FileDiff diff{"f", merged, false, git::count_leading_normal_lines(merged)};
  EXPECT_EQ(rows(diff), (Rows{"-|gone-top\n|removed", "1|one|added", "-|after-one\n|removed", "2|two|normal"}));
  EXPECT_EQ(diff.first_change_line, 0u);
}

// The one-pass writer against the record merge, on rows no single file's patch gives in this
// order: a second patch of the same path going back to earlier lines, removed lines past the
// end, lines added past the end, and a new text with CRLF and invalid UTF-8.
TEST(FullFileMerge, OnePassWriterMatchesTheRecordMerge) {
  using Patch = std::vector<git::PatchLine>;
  const struct {
    std::string text;
    Patch patch;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {}},
      {"", {{"-", "x\n", 1, {}}, {"-", "y", 2, {}}}},
      {"one\r\ntw\xff\r\nthree\r",
       {{"H", "@@ -1,1 +1,1 @@", {}, {}}, {"-", "gone\xc3\n", 1, {}}, {"+", "one", {}, 1},
        {" ", "ctx", 5, 3}, {"-", "beyond\n", 6, {}}, {"+", "past", {}, 7}}},
      {"1\n2\n3\n4\n",
       {{"H", "@@ -3,2 +3,2 @@", {}, {}}, {" ", "3", 3, 3}, {"-", "after 3\n", 4, {}}, {"+", "4", {}, 4},
        {"-", "after 4\n", 5, {}}, {"H", "@@ -1,1 +1,1 @@", {}, {}}, {" ", "1", 1, 1},
        {"-", "after 1\n", 2, {}}, {"+", "2", {}, 2}, {"-", "after 2\n", 3, {}},
        {"X", "unknown", {}, {}}, {"-", "after 2 again\n", 4, {}}}},
  };
  for (const auto& c : cases) {
    git::LineMarks marks;
    for (const auto& row : c.patch) {
      if (row.origin == "H") {
        marks.hunk(row.content);
      } else {
        marks.line(row.origin[0], row.content, row.old_lineno, row.new_lineno);
      }
    }
    auto merged = git::build_full_file_lines(git::split_new_text(lossy_utf8(c.text)), c.patch);
    git::FileDiff records{"f", merged, false, git::count_leading_normal_lines(merged)};
    EXPECT_EQ(git::merged_full_json("f", c.text, marks).text, test::json_text(records))
        << testing::PrintToString(c.text);
  }
}

TEST(FullDiffJson, EmptyFieldsAreNull) {
  git::FileDiff unchanged{"a.txt", {{1, "a", "normal"}, {std::nullopt, "b\n", "removed"}}, false, std::nullopt};
  EXPECT_EQ(test::json_text(unchanged),
            R"({"file_path":"a.txt","lines":[{"line_num":1,"content":"a","change_type":"normal"},{"line_num":null,"content":"b\n","change_type":"removed"}],"is_binary":false,"first_change_line":null})");
}

}  // namespace
}  // namespace vantrel
