// The history kept between counts: seeded random histories (merges, octopus merges, several
// roots, dates against the order) grown tip by tip in random order; after each tip every
// count and every ahead/behind pair asked of it must be git's, and a tip that cannot be added
// (too many commits, an unreadable commit) leaves the kept history as it was.
// VANTREL_KNOWN_HISTORY_SEED=<n> runs one seed of choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "git/walk/known_history.hpp"
#include "read_helpers.hpp"
#include "support/dated_commits.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

git_oid oid(const std::string& hex) {
  git_oid id;
  git_oid_fromstr(&id, hex.c_str());
  return id;
}

std::uint64_t git_count(const TestRepo& repo, const std::string& rev) {
  return std::stoull(repo.git({"rev-list", "--count", rev}));
}

// Every commit `rev` reaches, by git's whole walk (its "a..b" trusts dates to stop early, and
// the dates here run against the order).
std::set<std::string> git_reach(const TestRepo& repo, const std::string& rev) {
  std::set<std::string> ids;
  std::istringstream lines(repo.git({"rev-list", rev}));
  for (std::string id; lines >> id;) ids.insert(id);
  return ids;
}

std::uint64_t only_in(const std::set<std::string>& these, const std::set<std::string>& others) {
  std::uint64_t count = 0;
  for (const auto& id : these) count += others.count(id) == 0 ? 1 : 0;
  return count;
}

// A random history of `size` commits: each has one parent, two, three (now and then) or none
// (a new root), chosen among all earlier commits, on random dates.
std::vector<std::string> random_history(git_repository* repo, std::mt19937& random, int size) {
  auto pick = [&](std::size_t below) {
    return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
  };
  std::vector<std::string> commits;
  for (int i = 0; i < size; ++i) {
    std::vector<std::string> parents;
    const std::size_t kind = pick(20);
    const std::size_t wanted = commits.empty() || kind == 0 ? 0 : kind < 15 ? 1 : kind < 19 ? 2 : 3;
    for (std::size_t p = 0; p < wanted; ++p) {
      // Mostly the last few commits, as a history grows; now and then one far back.
      const std::size_t back = pick(4) == 0 ? pick(commits.size()) : pick(std::min<std::size_t>(3, commits.size()));
      parents.push_back(commits[commits.size() - 1 - back]);
    }
    commits.push_back(test::write_dated_commit(repo, 1'600'000'000 + static_cast<std::int64_t>(pick(1'000'000)), parents));
  }
  return commits;
}

class KnownHistorySeeds : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

TEST_P(KnownHistorySeeds, CountsAndDistancesAreGitsWhateverOrderTheTipsCameIn) {
  std::uint32_t seed = GetParam();
  if (const char* chosen = std::getenv("VANTREL_KNOWN_HISTORY_SEED")) {
    seed = static_cast<std::uint32_t>(std::stoul(chosen));
  }
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TestRepo repo;
  auto handle = test::open_fixture(repo.path());
  const auto commits = random_history(handle.get(), random, 160);
  if (seed % 2 == 0) repo.git({"repack", "-adq"});  // read from a pack or from loose objects

  git::HistoryParents parents(handle.get(), nullptr);
  git::KnownHistory known(1'000);
  std::vector<std::string> added;
  for (int step = 0; step < 25; ++step) {
    const std::string& tip = commits[std::uniform_int_distribution<std::size_t>(0, commits.size() - 1)(random)];
    std::uint64_t read = 0;
    const std::uint64_t before = known.size();
    const bool was_known = known.find(oid(tip)).has_value();
    auto node = known.add(parents, oid(tip), &read);
    ASSERT_TRUE(node.has_value()) << tip;
    EXPECT_EQ(known.size(), before + read);
    EXPECT_EQ(read == 0, was_known);
    EXPECT_EQ(known.count(*node), git_count(repo, tip)) << tip;
    added.push_back(tip);
    const std::string& other = added[std::uniform_int_distribution<std::size_t>(0, added.size() - 1)(random)];
    const auto apart = known.apart(*node, *known.find(oid(other)));
    const auto from_tip = git_reach(repo, tip);
    const auto from_other = git_reach(repo, other);
    EXPECT_EQ(apart.ahead, only_in(from_tip, from_other)) << tip << " against " << other;
    EXPECT_EQ(apart.behind, only_in(from_other, from_tip)) << tip << " against " << other;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, KnownHistorySeeds, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

class KnownHistory : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

// A tip that cannot be added leaves the kept history as it was: the same commits found, the
// same counts, and the history grows again from there.
TEST_F(KnownHistory, ATipThatCannotBeAddedLeavesTheHistoryAsItWas) {
  TestRepo repo;
  auto handle = test::open_fixture(repo.path());
  std::vector<std::string> line;
  for (int i = 0; i < 30; ++i) {
    line.push_back(test::write_dated_commit(handle.get(), 1'600'000'000 + i, line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line.back()}));
  }
  // A commit whose parent is not in the repository: its history cannot be read.
  const std::string broken = test::write_dated_commit(handle.get(), 1'700'000'000, {std::string(40, '7')});
  const std::string on_broken = test::write_dated_commit(handle.get(), 1'700'000'001, {line[5], broken});

  git::HistoryParents parents(handle.get(), nullptr);
  git::KnownHistory known(20);
  auto early = known.add(parents, oid(line[9]));  // 10 commits
  ASSERT_TRUE(early.has_value());

  struct Case {
    std::string name;
    std::string tip;
    bool outgrown;
  } cases[] = {
      {"more commits than it may hold", line[29], true},
      {"a parent that cannot be read", on_broken, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(known.add(parents, oid(c.tip)).has_value());
    EXPECT_EQ(known.outgrown(), c.outgrown);
    EXPECT_EQ(known.size(), 10u);
    EXPECT_FALSE(known.find(oid(c.tip)).has_value());
    EXPECT_FALSE(known.find(oid(line[10])).has_value());
    for (int i = 0; i < 10; ++i) {
      auto node = known.find(oid(line[i]));
      ASSERT_TRUE(node.has_value()) << i;
      EXPECT_EQ(known.count(*node), static_cast<std::uint64_t>(i + 1));
    }
  }
  std::uint64_t read = 0;
  auto later = known.add(parents, oid(line[19]), &read);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(known.count(*later), 20u);
  EXPECT_EQ(known.apart(*later, *early).ahead, 10u);
  EXPECT_EQ(known.apart(*early, *later).behind, 10u);
}

}  // namespace
}  // namespace vantrel
