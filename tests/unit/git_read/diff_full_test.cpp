/*
 * Checks the whole-file diff answer, in which the new text's lines are numbered and the removed
 * lines stand between them without a number. The parameterised cases and the tests that open a
 * repository go the whole way: they put the repository into a state, open a handle, ask for the
 * JSON and parse it back into rows. The merge tests need no repository: they feed hand-written
 * patch rows into the line marks and merge those with a given text. In both, a row reads
 * "number|content|change type", with "-" as the number of a removed line.
 */
#include <gtest/gtest.h>

#include <functional>

#include "diff_reference.hpp"
#include "diff_rows.hpp"
#include "git/diff/diff_full.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::Rows;
using test::TestRepo;

// One repository state, the question put to it and the answer expected. An empty `expected` means
// that the answer holds no rows at all, as for an empty or a binary file.
struct FullCase {
  // Also becomes the suffix of the generated test's name, so it must be unique among the cases and
  // hold nothing that googletest refuses in a name, such as spaces or dashes.
  std::string name;
  std::function<void(TestRepo&)> prepare;  // runs on a repository holding a.txt = a b c
  std::function<Result<WrittenJson>(git_repository*)> ask;
  Rows expected;
  // Zero-based index into the rows, not a line number: in a, -b, +B, c the first change is row 1.
  // It is nullopt when no row is added or removed, which differs from 0, a change in the very
  // first row.
  std::optional<std::uint64_t> first_change;
  bool is_binary = false;
};
// googletest finds this by argument-dependent lookup and shows the case's name in its messages;
// without it a failing case would be printed as raw bytes.
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

// The path is captured by value because the returned function is stored in the case and runs long
// after this call has ended.
auto working(std::string path, bool staged) {
  return [=](git_repository* repo) { return git::working_full_json(repo, path, staged); };
}
// The default HEAD is resolved when the question is asked, so it names the commit that the case's
// `prepare` made last.
auto in_commit(std::string path, std::string revision = "HEAD") {
  return [=](git_repository* repo) { return git::commit_full_json(repo, revision, path); };
}

class FullDiffs : public ::testing::TestWithParam<FullCase> {
 protected:
  // Runs before the test body, so the environment is already isolated when the body creates its
  // repository and runs git in it.
  void SetUp() override { test::isolate_environment(); }
};

TEST_P(FullDiffs, MergedRows) {
  TestRepo repo;
  repo.write("a.txt", "a\nb\nc\n");
  repo.commit_all("base");
  // The base commit must exist before this, since the cases change, delete or stage its a.txt, and
  // the handle is opened only afterwards, on the finished state.
  GetParam().prepare(repo);
  auto handle = test::open_fixture(repo.path());
  auto written = GetParam().ask(handle.get());
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto answer = test::read_full_answer(written->text);
  EXPECT_EQ(answer.rows, GetParam().expected);
  EXPECT_EQ(answer.first_change_line, GetParam().first_change);
  EXPECT_EQ(answer.is_binary, GetParam().is_binary);
}

// Commits on top of the base, so a question about HEAD compares `text` with a, b, c.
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
                   // With the file gone there is no new text to number, so the answer consists of
                   // removed rows alone.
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
                   // The last line has no newline and still has to come out as a row of its own.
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
                   // The length is given because the data starts with a zero byte: built from the
                   // bare literal, the string would end there and the file would be empty.
                   r.write("b.bin", std::string("\0\1\2", 3));
                   r.commit_all("bin");
                 },
                 in_commit("b.bin"), {}, std::nullopt, true},
        FullCase{"LastLineWithoutNewline", [](TestRepo& r) { r.write("a.txt", "a\nb\nc"); },
                 working("a.txt", false), {"1|a|normal", "2|b|normal", "-|c\n|removed", "3|c|added"}, 2},
        FullCase{"CrlfFileKeepsLineEndsOnlyInRemovedRows",
                 [](TestRepo& r) {
                   // The CRLF text is committed first so that only b differs afterwards. The
                   // removed row keeps its raw "b\r\n", while the numbered rows lose their line
                   // ends.
                   commit_text(r, "a\r\nb\r\nc\r\n");
                   r.write("a.txt", "a\r\nB\r\nc\r\n");
                 },
                 working("a.txt", false), {"1|a|normal", "-|b\r\n|removed", "2|B|added", "3|c|normal"}, 1},
        FullCase{"InvalidUtf8OnDiskGivesAnEmptyNewText",
                 [](TestRepo& r) { r.write("a.txt", "\xff\nb\nc\n"); }, working("a.txt", false),
                 {"-|a\n|removed"}, 0},
        FullCase{"InvalidUtf8InTheIndexIsReplaced",
                 [](TestRepo& r) {
                   // The same bytes as in the on-disk case, but read from the index: the bad byte
                   // becomes U+FFFD (EF BF BD) and the lines stay, whereas on disk the new text
                   // counts as empty and just the removed row is left.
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

// With no HEAD to compare against, the staged file is compared with nothing, so both lines are
// added and the first change is row 0.
TEST(FullDiffWithoutCommits, StagedFileIsAllAdded) {
  test::isolate_environment();
  TestRepo repo;
  repo.write("n.txt", "1\n2\n");
  repo.git({"add", "n.txt"});
  auto handle = test::open_fixture(repo.path());
  auto written = git::working_full_json(handle.get(), "n.txt", true);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto answer = test::read_full_answer(written->text);
  EXPECT_EQ(answer.rows, (Rows{"1|1|added", "2|2|added"}));
  EXPECT_EQ(answer.first_change_line, 0u);
}

TEST(FullDiffErrors, RevisionErrorsAndBareRepositories) {
  test::isolate_environment();
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  auto handle = test::open_fixture(repo.path());
  auto missing = git::commit_full_json(handle.get(), "nope", "a.txt");
  ASSERT_FALSE(missing.has_value());
  // Pins just the prefix with the quoted revision; the text after the colon is left open.
  EXPECT_TRUE(missing.error().starts_with("Commit not found 'nope': ")) << missing.error();

  test::BareRepo bare;
  auto bare_handle = test::open_fixture(bare.path());
  auto bare_answer = git::working_full_json(bare_handle.get(), "a.txt", false);
  ASSERT_FALSE(bare_answer.has_value());  // the patch step already refuses a bare repository
  EXPECT_NE(bare_answer.error().find("bare repositories"), std::string::npos) << bare_answer.error();
}

// The rows of `new_text` merged with what `patch` (rows as libgit2's printer hands them on)
// says about it.
std::string merged_text(const std::string& new_text, const std::vector<test::reference::PatchRow>& patch) {
  // Collects the rows in patch order. The order matters, since a removed row has no new line
  // number and takes its place from the rows before it.
  git::LineMarks marks;
  for (const auto& row : patch) {
    if (row.origin == "H") {
      marks.hunk(row.content);
    } else {
      // Only the first character of the origin is passed, so a row's origin must not be empty.
      marks.line(row.origin[0], row.content, row.old_lineno, row.new_lineno);
    }
  }
  return git::merged_full_json("f", new_text, marks).text;
}

test::DiffAnswer merged(const std::string& new_text, const std::vector<test::reference::PatchRow>& patch) {
  return test::read_full_answer(merged_text(new_text, patch));
}

TEST(FullFileMerge, SplittingTheNewText) {
  // With no patch every row is normal, which leaves the splitting alone to be tested. A final
  // newline opens no extra row, blank lines in between count, and a carriage return is dropped
  // only before a newline: "a\nb\r" keeps "b\r".
  const struct {
    std::string text;
    Rows rows;
  } cases[] = {
      {"", {}},
      {"\n", {"1||normal"}},
      {"a\nb\n", {"1|a|normal", "2|b|normal"}},
      {"a\r\nb", {"1|a|normal", "2|b|normal"}},
      {"a\nb\r", {"1|a|normal", "2|b\r|normal"}},
      {"a\n\n\nb", {"1|a|normal", "2||normal", "3||normal", "4|b|normal"}},
  };
  for (const auto& c : cases) {
    const auto answer = merged(c.text, {});
    EXPECT_EQ(answer.rows, c.rows) << testing::PrintToString(c.text);
    EXPECT_EQ(answer.first_change_line, std::nullopt);
  }
}

TEST(FullFileMerge, LineNumberCarriesAcrossHunksAndOverflowIsDropped) {
  const auto answer = merged("one\ntwo\n", {
                                               {"H", "@@ -1,1 +1,1 @@", {}, {}},
                                               {"-", "gone-top\n", 1, {}},
                                               {"+", "one", {}, 1},
                                               {"H", "@@ -9,1 +9,0 @@", {}, {}},
                                               {"-", "after-one\n", 9, {}},  // still under line 1
                                               {" ", "ctx", 4, 4},
                                               {"-", "beyond\n", 5, {}},  // under 4, past the end
                                           });
  EXPECT_EQ(answer.rows, (Rows{"-|gone-top\n|removed", "1|one|added", "-|after-one\n|removed", "2|two|normal"}));
  EXPECT_EQ(answer.first_change_line, 0u);
}

// The one-pass writer against the plain merge, on rows no single file's patch gives in this
// order: a second patch of the same path going back to earlier lines, removed lines past the
// end, lines added past the end, and a new text with CRLF and invalid UTF-8.
TEST(FullFileMerge, OnePassWriterMatchesThePlainMerge) {
  using Patch = std::vector<test::reference::PatchRow>;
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
    // The writer gets the raw bytes and the reference gets text already made valid, so equality
    // also shows that the writer replaces invalid UTF-8 in the same way.
    EXPECT_EQ(merged_text(c.text, c.patch),
              test::reference::full_answer("f", lossy_utf8(c.text), test::reference::Patch{c.patch, false}))
        << testing::PrintToString(c.text);
  }
}

TEST(FullDiffJson, RemovedRowsAndNoChangeAreWrittenWithNull) {
  test::isolate_environment();
  TestRepo repo;
  repo.write("a.txt", "a\nb\n");
  repo.commit_all("base");
  // Written but not staged: disk now differs from the index, while the index still equals HEAD.
  // The two questions below depend on that.
  repo.write("a.txt", "a\n");
  auto handle = test::open_fixture(repo.path());
  auto changed = git::working_full_json(handle.get(), "a.txt", false);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  // Compares the exact text, not parsed rows, so key order and the null line number of a removed
  // row are fixed too.
  EXPECT_EQ(changed->text,
            R"({"file_path":"a.txt","lines":[{"line_num":1,"content":"a","change_type":"normal"},)"
            R"({"line_num":null,"content":"b\n","change_type":"removed"}],"is_binary":false,"first_change_line":1})");
  // The staged question takes its new text from the index, so line b is still there although the
  // file on disk has lost it.
  auto unchanged = git::working_full_json(handle.get(), "a.txt", true);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
  EXPECT_EQ(unchanged->text,
            R"({"file_path":"a.txt","lines":[{"line_num":1,"content":"a","change_type":"normal"},)"
            R"({"line_num":2,"content":"b","change_type":"normal"}],"is_binary":false,"first_change_line":null})");
}

}  // namespace
}  // namespace vantrel
