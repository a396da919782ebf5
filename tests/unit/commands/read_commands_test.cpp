/*
 * Calls the commands that read history, diffs and file facts, plus the one that writes
 * `.gitignore`, through a host and compares their JSON replies. The fixture makes a new repository
 * for each test but does not open it: a test shapes the repository on disk, calls `open()`, and
 * then queries. One test leaves that call out on purpose, to prove that arguments are judged
 * before the repository is.
 */
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::commands {
namespace {
using vantrel::test::TestRepo;

class ReadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel::test::isolate_environment();
    // Created here and not as a plain member, so that the environment is isolated before the
    // repository exists.
    repo = std::make_unique<TestRepo>();
  }
  void open() {
    const auto reply = host.call(
        "open_repository", R"({"path":)" + nlohmann::json(repo->path_string()).dump() + "}");
    ASSERT_TRUE(reply.ok) << reply.body;
  }
  void commits(int n) {
    for (int i = 0; i < n; ++i) {
      repo->write("f.txt", std::to_string(i));
      repo->commit_all("c" + std::to_string(i));
    }
  }
  CommandReply call(const std::string& name, const std::string& args = "{}") {
    return host.call(name, args);
  }
  std::unique_ptr<TestRepo> repo;
  // Declared after `repo`, so it is destroyed first and the folder outlives the host that has it
  // open.
  test::Host host;
};

TEST_F(ReadCommands, CommitLogCountDefaultsToTwentyAndRefusesBadCounts) {
  // 23 is above the default of 20 and below the request for 100, so one history shows both the
  // default limit and a count larger than what exists.
  commits(23);
  open();
  struct Case {
    const char* args;
    int entries;  // -1: rejected
  } cases[] = {
      {"{}", 20}, {R"({"count":null})", 20}, {R"({"count":5})", 5}, {R"({"count":0})", 0},
      {R"({"count":100})", 23}, {R"({"count":-1})", -1}, {R"({"count":"5"})", -1},
      {R"({"count":2.5})", -1},
  };
  for (const auto& c : cases) {
    const auto reply = call("get_commit_log", c.args);
    if (c.entries < 0) {
      EXPECT_FALSE(reply.ok) << c.args;
      // `rfind` with position 0 matches only at the start, so this is a prefix test; the reason
      // after the colon is left free.
      EXPECT_EQ(reply.body.rfind("invalid args `count` for command `get_commit_log`: ", 0), 0u);
    } else {
      ASSERT_TRUE(reply.ok) << c.args << reply.body;
      EXPECT_EQ(nlohmann::json::parse(reply.body).size(), static_cast<size_t>(c.entries))
          << c.args;
    }
  }
  EXPECT_EQ(call("get_commit_count").body, "23");
}

TEST_F(ReadCommands, AnEmptyRepositoryHasNoCommitsAndNoBrokenMerges) {
  open();
  EXPECT_EQ(call("get_commit_count").body, "0");
  EXPECT_EQ(call("get_commit_log").body, "[]");
  const auto broken = call("detect_broken_merges");
  EXPECT_TRUE(broken.ok);
  // Finding nothing is a successful reply of `null`, not an error.
  EXPECT_EQ(broken.body, "null");
}

TEST_F(ReadCommands, DiffArgumentsAreCheckedBeforeTheRepository) {
  struct Case {
    const char* name;
    const char* args;
    const char* key;
  } cases[] = {
      {"get_working_diff", R"({"filePath":"a"})", "staged"},
      {"get_working_full_diff", R"({"filePath":"a","staged":"true"})", "staged"},
      {"get_commit_full_diff", "{}", "commitId"},
      {"get_commit_file_diff", R"({"commitId":"HEAD"})", "filePath"},
      {"check_large_files", R"({"paths":[],"thresholdBytes":-1})", "thresholdBytes"},
      {"check_large_files", R"({"paths":[],"thresholdBytes":1.5})", "thresholdBytes"},
      {"write_gitignore", "{}", "content"},
      {"get_commit_detail", "{}", "commitId"},
  };
  // No repository is open here, so a command that looked for one first would answer with a
  // different error. Each case has one bad or missing key, and the reply must name that key.
  for (const auto& c : cases) {
    const auto reply = call(c.name, c.args);
    EXPECT_EQ(reply.body.rfind(std::string("invalid args `") + c.key + "` for command `" +
                                   c.name + "`: ",
                               0),
              0u)
        << reply.body;
  }
}

TEST_F(ReadCommands, DiffsDetailAndMissingCommits) {
  repo->write("a.txt", "one\n");
  repo->commit_all("first");
  repo->write("a.txt", "one\ntwo\n");
  open();
  const auto full = nlohmann::json::parse(
      call("get_working_full_diff", R"({"filePath":"a.txt","staged":false})").body);
  EXPECT_EQ(full["first_change_line"], 1);
  EXPECT_EQ(full["lines"].size(), 2u);
  const auto patch =
      nlohmann::json::parse(call("get_working_diff", R"({"filePath":"a.txt","staged":true})").body);
  // The second write was never staged, so the index equals HEAD and the staged diff has no lines,
  // yet the file is still named.
  EXPECT_EQ(patch.dump(), R"({"file_path":"a.txt","is_binary":false,"lines":[]})");
  // Eight digits of the id are enough to find the commit. It has no parent, so its file counts as
  // added.
  const auto detail = call("get_commit_detail", R"({"commitId":")" + repo->rev().substr(0, 8) + "\"}");
  EXPECT_EQ(detail.body, R"([{"path":"a.txt","status":"added"}])");
  const auto missing = call("get_commit_full_diff", R"({"commitId":"deadbeef","filePath":"a.txt"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body.rfind("Commit not found 'deadbeef': ", 0), 0u) << missing.body;
}

TEST_F(ReadCommands, GitignoreAndLargeFiles) {
  repo->write("big.bin", std::string(2048, 'x'));
  open();
  EXPECT_EQ(call("has_gitignore").body, "false");
  const auto proposed = call("generate_gitignore");
  ASSERT_TRUE(proposed.ok);
  EXPECT_TRUE(nlohmann::json::parse(proposed.body).is_string());
  // In the raw string `\n` is a JSON escape; the command decodes it, and the file read back below
  // holds a real newline.
  EXPECT_EQ(call("write_gitignore", R"({"content":"*.log\n"})").body, "null");
  EXPECT_EQ(call("has_gitignore").body, "true");
  EXPECT_EQ(repo->read(".gitignore"), "*.log\n");

  // 2048 bytes stay under the default threshold, and a null threshold means the same as none. With
  // 1000 the file is reported along with its exact size.
  EXPECT_EQ(call("check_large_files", R"({"paths":["big.bin"]})").body, "[]");
  EXPECT_EQ(call("check_large_files", R"({"paths":["big.bin"],"thresholdBytes":null})").body, "[]");
  EXPECT_EQ(call("check_large_files", R"({"paths":["big.bin"],"thresholdBytes":1000})").body,
            R"([{"path":"big.bin","size_bytes":2048}])");
}

}  // namespace
}  // namespace vantrel::commands
