/*
 * Tests for building the suggested .gitignore text from the files found in a project, and for
 * reading and writing the .gitignore file through a repository handle. The detection cases create
 * a bare set of files, let generate() turn the folder into a repository, and compare just the
 * section headings that section_titles() cuts from the result; two golden files pin whole texts.
 * The file tests write through the handle and read the bytes back from disk. The fixtures call
 * isolate_environment() before the test body opens a repository.
 */
#include <gtest/gtest.h>

#include <functional>

#include "git/change/gitignore.hpp"
#include "git/status/status.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

// Jumps from one heading marker to the next and keeps the words between the marker and the closing
// rule. A line "# ── Logs ──" gives "Logs". The end is a space followed by the box character, not
// a plain space, because titles such as "IDE / Editor" hold spaces themselves.
std::vector<std::string> section_titles(const std::string& text) {
  std::vector<std::string> titles;
  const std::string marker = "# \u2500\u2500 ";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    size_t start = at + marker.size();
    size_t end = text.find(" \u2500", start);
    // With no closing rule, end is npos and the length stays huge, so substr clamps it and takes
    // the rest of the text.
    titles.push_back(text.substr(start, end - start));
  }
  return titles;
}

// The detection cases hand over a folder that was never initialised, so the open call has to
// create the repository there before the text can be generated.
std::string generate(const std::filesystem::path& workdir) {
  auto repo = git::open_or_init_repo(workdir.string());
  EXPECT_TRUE(repo.has_value());
  auto text = git::generate_gitignore_text(repo->get());
  EXPECT_TRUE(text.has_value()) << text.error();
  // A failed generation is recorded above and then yields an empty text, so the caller's
  // comparison fails too instead of reading a missing value.
  return text.value_or("");
}

class GitignoreText : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_F(GitignoreText, GoldenTexts) {
  TestRepo plain;
  plain.write("README.md", "hello\n");
  EXPECT_EQ(generate(plain.path()), test::golden("gitignore_plain.txt"));

  TestRepo both;
  both.write("Cargo.toml", "");
  both.write("web/package.json", "{}");
  EXPECT_EQ(generate(both.path()), test::golden("gitignore_node_rust.txt"));
}

struct DetectCase {
  std::string name;
  std::vector<std::string> files;  // relative paths to create ("/" at the end: a folder)
  std::vector<std::string> detected;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class GitignoreDetection : public ::testing::TestWithParam<DetectCase> {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_P(GitignoreDetection, SectionsFollowTheProjectFiles) {
  test::TempDir base;
  // Characters that mean something to pattern matchers in the folder's own path.
  const auto workdir = base.path() / "we[ir]d*na?me";
  for (const auto& file : GetParam().files) {
    if (file.ends_with("/")) {
      // A trailing slash makes a folder of that name: "Cargo.toml/" becomes a directory called
      // Cargo.toml, which still has to count as Rust.
      std::filesystem::create_directories(workdir / file);
    } else {
      test::write_file(workdir / file, "");
    }
  }
  // Two fixed sections come first and two last, with the detected ones between them. NothingKnown
  // therefore expects exactly four titles, and TableOrderNotFileOrder expects nine.
  std::vector<std::string> expected = {"OS Files", "IDE / Editor"};
  expected.insert(expected.end(), GetParam().detected.begin(), GetParam().detected.end());
  expected.push_back("Secrets / Environment");
  expected.push_back("Logs");
  EXPECT_EQ(section_titles(generate(workdir)), expected);
}

// The cases fix the search depth at the top folder and one level below it: app/package.json is
// seen, a/b/package.json is not. The last argument turns the case name into the test name, so
// names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, GitignoreDetection,
    ::testing::Values(
        DetectCase{"NothingKnown", {"README.md"}, {}},
        DetectCase{"PackageJsonAtTheTop", {"package.json"}, {"Node.js"}},
        DetectCase{"PackageJsonOneLevelDown", {"app/package.json"}, {"Node.js"}},
        DetectCase{"PackageJsonTwoLevelsDownIsNotSeen", {"a/b/package.json"}, {}},
        DetectCase{"InsideTheGitFolderCounts", {".git/go.mod"}, {"Go"}},
        DetectCase{"TableOrderNotFileOrder", {"go.mod", "Dockerfile", "pom.xml", "setup.py", "x.sln"},
                   {".NET / C#", "Python", "Java", "Go", "Docker"}},
        DetectCase{"WildcardIsCaseSensitive", {"App.CSPROJ"}, {}},
        DetectCase{"WildcardMatchesLeadingDots", {".fsproj"}, {".NET / C#"}},
        DetectCase{"WildcardInASubfolder", {"src/App.vbproj"}, {".NET / C#"}},
        DetectCase{"PlainNamesMatchFolders", {"Cargo.toml/"}, {"Rust"}},
        DetectCase{"KotlinGradle", {"build.gradle.kts"}, {"Java"}},
        DetectCase{"ComposeYaml", {"svc/docker-compose.yaml"}, {"Docker"}}),
    [](const auto& info) { return info.param.name; });

TEST(ProjectHasFile, UnreadableOrMissingFoldersAreNoMatch) {
  test::TempDir base;
  EXPECT_FALSE(git::project_has_file(base.path() / "missing", {"*.sln", "go.mod"}));
  test::write_file(base.path() / "x" / "go.mod", "");
  // The match lies one folder down and fits the second pattern, so a search that stopped after the
  // first pattern would fail here.
  EXPECT_TRUE(git::project_has_file(base.path(), {"*.sln", "go.mod"}));
  EXPECT_FALSE(git::project_has_file(base.path(), {}));
}

class GitignoreFile : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

// Presence is compared with true or false as a result object, so a result holding an error equals
// neither and fails the test.
TEST_F(GitignoreFile, PresenceWriteAndReplace) {
  TestRepo repo;
  auto handle = test::open_fixture(repo.path());
  EXPECT_EQ(git::has_gitignore_file(handle.get()), false);

  ASSERT_TRUE(git::write_gitignore_file(handle.get(), "").has_value());
  EXPECT_EQ(git::has_gitignore_file(handle.get()), true) << "an empty file counts";
  EXPECT_EQ(repo.read(".gitignore"), "");

  // CRLF, a lone LF, a two-byte UTF-8 letter and no final newline must come back byte for byte.
  // The longer text is written first so that a tail left over from it would show.
  const std::string text = "a\r\nb\n\xc3\xa9";
  ASSERT_TRUE(git::write_gitignore_file(handle.get(), "something much longer than the next\n").has_value());
  ASSERT_TRUE(git::write_gitignore_file(handle.get(), text).has_value());
  EXPECT_EQ(repo.read(".gitignore"), text);

  repo.remove(".gitignore");
  std::filesystem::create_directory(repo.path() / ".gitignore");
  EXPECT_EQ(git::has_gitignore_file(handle.get()), true) << "a folder counts too";
  EXPECT_EQ(git::write_gitignore_file(handle.get(), "x").error(),
            "Failed to write .gitignore: Is a directory (os error 21)");
}

// libgit2's ignore reader never finishes a pattern that opens with a form feed or vertical
// tab, so such a file is refused before it is written; the same byte later in a line is fine.
TEST_F(GitignoreFile, PatternsOpeningWithAFormFeedOrVerticalTabAreRefused) {
  TestRepo repo;
  repo.write(".gitignore", "kept\n");
  auto handle = test::open_fixture(repo.path());
  const struct {
    const char* text;
    int line;
  } refused[] = {{"\f", 1}, {" \f", 1}, {"\t\f", 1}, {"!\f", 1}, {"a\n\f", 2}, {"\v\n", 1},
                 {"a\nb\n/\vc\n", 3}, {"a\n\r\f", 2}};
  for (const auto& item : refused) {
    const auto written = git::write_gitignore_file(handle.get(), item.text);
    ASSERT_FALSE(written.has_value()) << testing::PrintToString(std::string(item.text));
    EXPECT_EQ(written.error(),
              "Failed to write .gitignore: line " + std::to_string(item.line) +
                  " starts with a form feed or vertical tab, which Git's ignore rules cannot hold")
        << testing::PrintToString(std::string(item.text));
    // The earlier content must survive each refusal, which proves the check runs before the file
    // is opened for writing.
    EXPECT_EQ(repo.read(".gitignore"), "kept\n");
  }
  // Here the byte follows pattern text or an escape, or is absent. In " !\f" the leading space
  // makes the exclamation mark part of the pattern, unlike "!\f" above. Asking for the status
  // makes libgit2 read the rules just written.
  for (const char* text : {"a\f", "\\\f", " !\f", "a\n\n", "\r\n", ""}) {
    ASSERT_TRUE(git::write_gitignore_file(handle.get(), text).has_value()) << testing::PrintToString(std::string(text));
    EXPECT_TRUE(git::get_status(handle.get()).has_value()) << "status answers with " << testing::PrintToString(std::string(text));
  }
}

TEST_F(GitignoreFile, BareRepositoryHasNoWorkingDirectory) {
  test::BareRepo bare;
  auto handle = test::open_fixture(bare.path());
  EXPECT_EQ(git::has_gitignore_file(handle.get()).error(), "No working directory");
  EXPECT_EQ(git::generate_gitignore_text(handle.get()).error(), "No working directory");
  EXPECT_EQ(git::write_gitignore_file(handle.get(), "x").error(), "No working directory");
}

}  // namespace
}  // namespace vantrel
