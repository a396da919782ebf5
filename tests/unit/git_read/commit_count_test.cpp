#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "git/commit_count.hpp"
#include "git/commit_graph.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

std::uint64_t git_count(const TestRepo& repo, const std::string& rev) {
  return std::stoull(repo.git({"rev-list", "--count", rev}));
}

git_oid id_of(const TestRepo& repo, const std::string& rev) {
  git_oid id;
  git_oid_fromstr(&id, repo.rev(rev).c_str());
  return id;
}

// main: a line of commits with a merge of two side commits and an octopus merge of three
// branches; "topic" leaves main early and has commits of its own.
void make_branched_history(const TestRepo& repo) {
  for (int i = 0; i < 4; ++i) {
    repo.write("f" + std::to_string(i), "x");
    repo.commit_all("base " + std::to_string(i));
  }
  repo.git({"branch", "topic", "HEAD~2"});
  for (const char* side : {"s1", "s2", "s3"}) {
    repo.git({"checkout", "-q", "-b", side, "main"});
    repo.write(std::string("file-") + side, side);
    repo.commit_all(side);
  }
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--no-edit", "s1"});
  repo.git({"merge", "-q", "--no-edit", "s2", "s3"});  // an octopus merge
  repo.git({"checkout", "-q", "topic"});
  repo.write("t", "t");
  repo.commit_all("topic work");
  repo.git({"checkout", "-q", "main"});
}

class CommitCount : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_F(CommitCount, EveryWayOfCountingAgreesWithGit) {
  struct Case {
    std::string name;
    std::vector<std::string> graph_command;  // empty: no commit-graph
    bool commits_after_graph;
  } cases[] = {
      {"no graph", {}, false},
      {"generation-2 graph", {"-c", "commitGraph.generationVersion=2", "commit-graph", "write", "--reachable"}, false},
      {"generation-1 graph", {"-c", "commitGraph.generationVersion=1", "commit-graph", "write", "--reachable"}, false},
      {"graph older than the tip", {"commit-graph", "write", "--reachable"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    make_branched_history(repo);
    if (!c.graph_command.empty()) repo.git(c.graph_command);
    if (c.commits_after_graph) {
      repo.write("late", "late");
      repo.commit_all("after the graph");
      repo.git({"merge", "-q", "--no-edit", "topic"});
    }
    auto handle = test::open_fixture(repo.path());
    git::CommitCounter counter;
    for (const std::string rev : {"main", "topic", "s2", "main"}) {
      auto counted = counter.count(handle.get(), id_of(repo, rev));
      ASSERT_TRUE(counted.has_value()) << counted.error();
      EXPECT_EQ(*counted, git_count(repo, rev)) << rev;
      auto walked = git::count_by_walk(handle.get(), id_of(repo, rev));
      ASSERT_TRUE(walked.has_value());
      EXPECT_EQ(*walked, git_count(repo, rev)) << rev;
    }
  }
}

TEST_F(CommitCount, AMovedTipIsCountedFromTheLastOne) {
  TestRepo repo;
  make_branched_history(repo);
  auto handle = test::open_fixture(repo.path());
  git::CommitCounter counter;
  ASSERT_EQ(counter.count(handle.get(), id_of(repo, "main")).value_or(0), git_count(repo, "main"));
  // Forward, sideways onto a branch that shares only part of the history, and back.
  repo.write("n", "n");
  repo.commit_all("next");
  for (const std::string rev : {"main", "topic", "s1", "main~1"}) {
    EXPECT_EQ(counter.count(handle.get(), id_of(repo, rev)).value_or(0), git_count(repo, rev))
        << rev;
  }
}

TEST_F(CommitCount, AGraphFileThatDoesNotHoldTogetherIsNotUsed) {
  TestRepo repo;
  make_branched_history(repo);
  repo.git({"commit-graph", "write", "--reachable"});
  const auto file = repo.path() / ".git/objects/info/commit-graph";
  std::string bytes = test::read_file(file);
  ASSERT_TRUE(git::CommitGraph::parse(bytes).has_value());

  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"cut short", bytes.substr(0, bytes.size() / 2)},
      {"empty", ""},
      {"wrong signature", "XGPH" + bytes.substr(4)},
      {"chunk offsets past the end", [&] {
         std::string broken = bytes;
         for (int i = 12; i < 20; ++i) broken[i] = '\xff';
         return broken;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(git::CommitGraph::parse(c.bytes).has_value()) << c.name;

  // Parents that point past the last commit: the counter notices and walks instead.
  auto graph = git::CommitGraph::parse(bytes);
  ASSERT_TRUE(graph.has_value());
  const std::size_t count = graph->size();
  std::string wrong_parents = bytes;
  const std::size_t data = wrong_parents.find("CDAT");
  ASSERT_NE(data, std::string::npos);
  std::uint64_t offset = 0;
  for (int i = 0; i < 8; ++i) offset = (offset << 8) | static_cast<unsigned char>(wrong_parents[data + 4 + i]);
  for (std::size_t i = 0; i < count; ++i) {
    wrong_parents[offset + i * 36 + 20] = '\x00';
    wrong_parents[offset + i * 36 + 21] = '\x00';
    wrong_parents[offset + i * 36 + 22] = '\xff';
    wrong_parents[offset + i * 36 + 23] = '\xff';
  }
  const std::uint64_t expected = git_count(repo, "main");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << wrong_parents;
  auto handle = test::open_fixture(repo.path());
  git::CommitCounter counter;
  EXPECT_EQ(counter.count(handle.get(), id_of(repo, "main")).value_or(0), expected);
}

}  // namespace
}  // namespace vantrel
