/*
 * Pins down the exact patch answers for a path, as literal rows and error texts. The table cases
 * share one body: it commits a small base file, lets the case change the repository, opens it,
 * runs the case's query and reads the JSON back into short row texts before comparing. The
 * separate tests cover what does not fit that body: an index without commits, queries that must
 * fail, and the raw bytes of an answer.
 */
#include <gtest/gtest.h>

#include <functional>

#include "diff_rows.hpp"
#include "git/diff/diff_patch.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::Rows;
using test::TestRepo;

struct PatchCase {
  std::string name;
  std::function<void(TestRepo&)> prepare;  // runs on a repository holding a.txt = one two three
  std::function<Result<WrittenJson>(git_repository*)> ask;
  Rows expected;
  bool is_binary = false;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

// The captures are copies because the returned lambda runs long after the parameters are gone.
auto working(std::string path, bool staged) {
  return [=](git_repository* repo) { return git::working_patch_json(repo, path, staged); };
}
auto in_commit(std::string revision, std::string path) {
  return [=](git_repository* repo) { return git::commit_patch_json(repo, revision, path); };
}

class PatchDiffs : public ::testing::TestWithParam<PatchCase> {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_P(PatchDiffs, RowsOfOnePath) {
  TestRepo repo;
  repo.write("a.txt", "one\ntwo\nthree\n");
  // The base commit comes before prepare, so a case that commits gets a parent to be compared
  // with, and a case that does not still has a HEAD.
  repo.commit_all("base");
  GetParam().prepare(repo);
  // Opened after prepare, so the query meets the refs, index and files as the case left them.
  auto handle = test::open_fixture(repo.path());
  auto written = GetParam().ask(handle.get());
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto answer = test::read_patch_answer(written->text);
  EXPECT_EQ(answer.rows, GetParam().expected);
  EXPECT_EQ(answer.is_binary, GetParam().is_binary);
}

// The length is given because the literal holds a NUL; without it the string would stop after
// "bin".
const std::string kBinary("bin\0ary\x01\x02", 9);

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchDiffs,
    ::testing::Values(
        PatchCase{"UntrackedFileOnTheUnstagedSide", [](TestRepo& r) { r.write("new.txt", "x\n"); },
                  working("new.txt", false), {}},
        PatchCase{"PathWithoutChanges", [](TestRepo& r) { r.write("a.txt", "changed\n"); },
                  working("other.txt", false), {}},
        PatchCase{"ContextAndChangedLinesCarryTheirNumbers",
                  [](TestRepo& r) { r.write("a.txt", "one\nTWO\nthree\n"); }, working("a.txt", false),
                  {"H|@@ -1,3 +1,3 @@|-|-", " |one\n|1|1", "-|two\n|2|-", "+|TWO\n|-|2",
                   " |three\n|3|3"}},
        PatchCase{"StagedSideIgnoresLaterWorkingChanges",
                  [](TestRepo& r) {
                    r.write("a.txt", "one\ntwo\nthree\nfour\n");
                    r.git({"add", "a.txt"});
                    r.write("a.txt", "gone\n");
                  },
                  working("a.txt", true),
                  {"H|@@ -1,3 +1,4 @@|-|-", " |one\n|1|1", " |two\n|2|2", " |three\n|3|3",
                   "+|four\n|-|4"}},
        PatchCase{"DeletedByTheCommit",
                  [](TestRepo& r) {
                    // Against its first parent this commit has no new side, hence "+0,0" and rows
                    // that carry only old numbers.
                    r.remove("a.txt");
                    r.commit_all("delete");
                  },
                  in_commit("HEAD", "a.txt"),
                  {"H|@@ -1,3 +0,0 @@|-|-", "-|one\n|1|-", "-|two\n|2|-", "-|three\n|3|-"}},
        PatchCase{"RootCommitAgainstNoTree", [](TestRepo&) {}, in_commit("HEAD", "a.txt"),
                  {"H|@@ -0,0 +1,3 @@|-|-", "+|one\n|-|1", "+|two\n|-|2", "+|three\n|-|3"}},
        PatchCase{"NoNewlineAtEndAddsNoMarkerRow",
                  [](TestRepo& r) { r.write("a.txt", "one\ntwo\nthree"); }, working("a.txt", false),
                  {"H|@@ -1,3 +1,3 @@|-|-", " |one\n|1|1", " |two\n|2|2", "-|three\n|3|-",
                   "+|three|-|3"}},
        PatchCase{"CrlfLineEndsStayInTheContent",
                  [](TestRepo& r) { r.write("a.txt", "one\r\ntwo\r\nthree\r\n"); },
                  working("a.txt", false),
                  {"H|@@ -1,3 +1,3 @@|-|-", "-|one\n|1|-", "-|two\n|2|-", "-|three\n|3|-",
                   "+|one\r\n|-|1", "+|two\r\n|-|2", "+|three\r\n|-|3"}},
        PatchCase{"InvalidUtf8BecomesReplacementCharacters",
                  [](TestRepo& r) { r.write("a.txt", "one\ntw\xff\nthree\n"); }, working("a.txt", false),
                  {"H|@@ -1,3 +1,3 @@|-|-", " |one\n|1|1", "-|two\n|2|-", "+|tw\xEF\xBF\xBD\n|-|2",
                   " |three\n|3|3"}},
        PatchCase{"BinaryFileGivesNoRows",
                  [](TestRepo& r) {
                    r.write("b.bin", kBinary);
                    r.git({"add", "b.bin"});
                  },
                  working("b.bin", true), {}, true},
        PatchCase{"FolderWithTextAndBinaryFiles",
                  [](TestRepo& r) {
                    // The flag speaks for the whole answer, not for one file: the text file's rows
                    // stay although is_binary is true.
                    r.write("mix/b.bin", kBinary);
                    r.write("mix/t.txt", "t\n");
                    r.commit_all("mix");
                  },
                  in_commit("HEAD", "mix"), {"H|@@ -0,0 +1,1 @@|-|-", "+|t\n|-|1"}, true},
        PatchCase{"FolderPathGivesEveryChangedFileBelowIt",
                  [](TestRepo& r) {
                    // The files are committed once before they change, so HEAD shows one-line
                    // edits rather than new files. No row names the file; each file's rows just
                    // begin with their own "H" row.
                    r.write("dir/x.txt", "x\n");
                    r.write("dir/y.txt", "y\n");
                    r.commit_all("dir");
                    r.write("dir/x.txt", "x2\n");
                    r.write("dir/y.txt", "y2\n");
                    r.commit_all("change both");
                  },
                  in_commit("HEAD", "dir"),
                  {"H|@@ -1,1 +1,1 @@|-|-", "-|x\n|1|-", "+|x2\n|-|1", "H|@@ -1,1 +1,1 @@|-|-", "-|y\n|1|-",
                   "+|y2\n|-|1"}}),
    [](const auto& info) { return info.param.name; });

// HEAD points to a branch without commits here, so there is no tree to read and every staged line
// counts as added, from "-0,0".
TEST(PatchDiffsWithoutCommits, StagedFilesAreComparedWithTheEmptyTree) {
  test::isolate_environment();
  TestRepo repo;
  repo.write("n.txt", "1\n2\n3\n");
  repo.git({"add", "n.txt"});
  auto handle = test::open_fixture(repo.path());
  auto written = git::working_patch_json(handle.get(), "n.txt", true);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto answer = test::read_patch_answer(written->text);
  EXPECT_EQ(answer.rows, (Rows{"H|@@ -0,0 +1,3 @@|-|-", "+|1\n|-|1", "+|2\n|-|2", "+|3\n|-|3"}));
  EXPECT_EQ(answer.file_path, "n.txt");
}

TEST(PatchDiffErrors, RevisionsThatNameNoCommit) {
  test::isolate_environment();
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  auto handle = test::open_fixture(repo.path());
  auto missing = git::commit_patch_json(handle.get(), "no-such-branch", "a.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Commit not found 'no-such-branch': ")) << missing.error();
  // This revision does resolve, but to a blob, so it must give a different message from a name
  // that resolves to nothing.
  auto blob = git::commit_patch_json(handle.get(), "HEAD:a.txt", "a.txt");
  ASSERT_FALSE(blob.has_value());
  EXPECT_TRUE(blob.error().starts_with("Not a commit 'HEAD:a.txt': ")) << blob.error();
  // The explicit length keeps the NUL inside the path.
  EXPECT_EQ(git::working_patch_json(handle.get(), std::string("a\0b", 3), false).error(),
            "data contained a nul byte that could not be represented as a string");
}

// The whole text of a small answer: compact, every field present, absent numbers as null.
TEST(PatchJson, RowsAreWrittenWithEveryFieldAndNullForAbsentNumbers) {
  test::isolate_environment();
  TestRepo repo;
  // Quotes in the name show that file_path is escaped too, not only the row contents.
  repo.write("a \"q\".txt", "x\ny\n");
  repo.commit_all("base");
  repo.write("a \"q\".txt", "x\n");
  auto handle = test::open_fixture(repo.path());
  auto written = git::working_patch_json(handle.get(), "a \"q\".txt", false);
  ASSERT_TRUE(written.has_value()) << written.error();
  // Comparing raw text also fixes the field order and the lack of spaces, which parsing the answer
  // first would hide.
  EXPECT_EQ(written->text,
            R"({"file_path":"a \"q\".txt","lines":[)"
            R"({"origin":"H","content":"@@ -1,2 +1,1 @@","old_lineno":null,"new_lineno":null},)"
            R"({"origin":" ","content":"x\n","old_lineno":1,"new_lineno":1},)"
            R"({"origin":"-","content":"y\n","old_lineno":2,"new_lineno":null}],"is_binary":false})");
}

}  // namespace
}  // namespace vantrel
