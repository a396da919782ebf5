// Seeded random history operations on a shallow clone: commits and merges on dates that run
// against their order, branch moves backwards, forwards and sideways, the upstream moving on,
// the clone deepened, the branch switched, the objects repacked and a commit-graph written.
// After each one the counts of the open repository (remembered and derived from earlier
// answers), those of a fresh open and git's whole walks must be the same.
// VANTREL_COUNT_SEED=<n> runs one seed of choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "git/history/history.hpp"
#include "git/open/repository.hpp"
#include "git/status/status.hpp"
#include "host_fixture.hpp"
#include "support/dated_commits.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

using vantrel::test::run_git;
using vantrel::test::run_git_status;

// One seed makes 121 comparisons: round 0 checks the clone before any operation, then one
// comparison follows each of the 120 steps.
constexpr int kOperations = 120;

// Blank lines are dropped, so for `rev-list` output the size of the result is the number of
// commits. Callers that take `.at(0)` throw std::out_of_range when git printed nothing.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Size of the set difference, so the order of the arguments matters: {a, b, c} against {b, d}
// gives 2, the other way round 1. A repeated id would be counted each time, but `rev-list` prints
// a commit once.
std::uint64_t count_outside(const std::vector<std::string>& ids, const std::vector<std::string>& others) {
  const std::set<std::string> other_set(others.begin(), others.end());
  std::uint64_t count = 0;
  for (const auto& id : ids) count += other_set.count(id) == 0 ? 1 : 0;
  return count;
}

struct Counts {
  std::uint64_t commits = 0;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& counts) {
  return out << "{commits " << counts.commits << ", ahead " << counts.ahead << ", behind "
             << counts.behind << "}";
}

// git's answer from whole walks: every commit HEAD reaches, every commit the upstream reaches.
Counts counts_by_git(const std::filesystem::path& repo) {
  const auto head = lines_of(run_git(repo, {"rev-list", "HEAD"}));
  // Without an upstream this value is the final answer: all of HEAD counts as ahead and nothing as
  // behind, so 5 commits give {5, 5, 0}. The repository code is held to the same convention.
  Counts counts{head.size(), head.size(), 0};
  std::string upstream_name;
  // A missing upstream is an expected state here, so it is read from the exit status instead of
  // being treated as an error.
  if (run_git_status(repo, {"rev-parse", "--verify", "-q", "@{upstream}"}, &upstream_name) == 0) {
    const auto upstream = lines_of(run_git(repo, {"rev-list", "@{upstream}"}));
    counts.ahead = count_outside(head, upstream);
    counts.behind = count_outside(upstream, head);
  }
  return counts;
}

// Takes a new handle on each call, so the counts come from a repository object that has answered
// nothing before.
Counts counts_of_a_fresh_open(const std::filesystem::path& repo) {
  auto handle = git::open_repo(repo.string());
  if (!handle) throw std::runtime_error(handle.error());
  auto commits = git::count_commits(handle->get());
  auto apart = git::ahead_behind(handle->get());
  // A failed count is recorded as a test failure and then stands as 0, so the caller still gets a
  // value to print beside the other two.
  EXPECT_TRUE(commits.has_value());
  EXPECT_TRUE(apart.has_value());
  return {commits.value_or(0), apart.value_or(git::AheadBehind{}).ahead,
          apart.value_or(git::AheadBehind{}).behind};
}

// Goes through the commands of the one host that stays open for the whole run. The commit count
// arrives as a bare number, the other two as fields of the status object; a body of another form
// makes the parsing throw.
Counts counts_of_the_open_repository(test::Host& host) {
  const auto status = nlohmann::json::parse(host.ok("get_repo_status"));
  return {std::stoull(host.ok("get_commit_count")), status.at("ahead").get<std::uint64_t>(),
          status.at("behind").get<std::uint64_t>()};
}

// Every choice and date is drawn from one generator, so the seed and the order of the draws fix
// the run. Adding, removing or reordering a `pick` changes all later steps of a seed.
class History {
 public:
  explicit History(std::uint32_t seed) : random_(seed) {
    // origin: a line of commits on shuffled dates.
    auto handle = git::open_repo(origin_.path_string());
    std::string tip;
    for (int i = 0; i < 12; ++i) {
      // The first commit has no parent and each later one has the previous as its only parent,
      // which makes a straight line of 12.
      tip = vantrel::test::write_dated_commit(handle->get(), date(), tip.empty() ? std::vector<std::string>{} : std::vector<std::string>{tip});
    }
    origin_.git({"update-ref", "refs/heads/main", tip});
    run_git(parent_.path(), {"clone", "-q", "--depth", "3", "file://" + origin_.path_string(), work().string()});
  }

  std::filesystem::path work() const { return parent_.path() / "work"; }

  // One random operation; what it did, for the failure message.
  std::string step() {
    // `pick(10)` gives 0 to 9: a plain commit takes two of the ten values, the other cases one
    // each, with 9 falling to `default`.
    switch (pick(10)) {
      case 0:
      case 1: {
        const auto id = commit_in(work(), {head()});
        // Moves the branch that HEAD names and leaves index and working tree as they were, which
        // is enough because the counts depend on commits alone.
        run_git(work(), {"update-ref", "HEAD", id});
        return "commit " + id;
      }
      case 2: {
        // The choice may be HEAD's own commit or one of its ancestors, so the second parent can
        // repeat the first or add nothing new to the history.
        const auto other = any_commit();
        const auto id = commit_in(work(), {head(), other});
        run_git(work(), {"update-ref", "HEAD", id});
        return "merge " + other + " as " + id;
      }
      case 3: {
        const auto to = any_commit();
        run_git(work(), {"update-ref", "HEAD", to});
        return "move HEAD's branch to " + to;
      }
      case 4: {
        // origin moves on (with a merge of an older commit now and then) and is fetched.
        const auto tip = lines_of(origin_.git({"rev-parse", "main"})).at(0);
        std::vector<std::string> parents{tip};
        if (pick(3) == 0) {
          const auto all = lines_of(origin_.git({"rev-list", "main"}));
          // The list includes the tip itself, so this parent too can equal the first one.
          parents.push_back(all.at(pick(all.size())));
        }
        const auto id = commit_in(origin_.path(), parents);
        origin_.git({"update-ref", "refs/heads/main", id});
        // The fetch moves origin/main in the clone while HEAD stays, so the behind count can
        // change without any local commit.
        run_git(work(), {"fetch", "-q", "origin"});
        return "origin moves to " + id + ", fetched";
      }
      case 5: {
        // git refuses `--unshallow` on a complete repository. Once the clone has its full history,
        // this case does nothing for the rest of the run.
        if (run_git(work(), {"rev-parse", "--is-shallow-repository"}) != "true\n") return "nothing";
        if (pick(4) == 0) {
          run_git(work(), {"fetch", "-q", "--unshallow", "origin"});
          return "unshallow";
        }
        // Deepens by 1 to 3. The commit count can grow here although no branch has moved, so an
        // answer remembered by HEAD's id alone would be stale.
        const std::string by = std::to_string(1 + pick(3));
        run_git(work(), {"fetch", "-q", "--deepen=" + by, "origin"});
        return "deepen by " + by;
      }
      case 6: {
        const bool on_main = run_git(work(), {"symbolic-ref", "HEAD"}) == "refs/heads/main\n";
        if (on_main) {
          const auto at = any_commit();
          // `branch -f` refuses to move the branch that is checked out, so side is placed while
          // HEAD is still on main and HEAD is switched afterwards.
          run_git(work(), {"branch", "-f", "side", at});
          run_git(work(), {"symbolic-ref", "HEAD", "refs/heads/side"});
          return "switch to side at " + at;
        }
        run_git(work(), {"symbolic-ref", "HEAD", "refs/heads/main"});
        return "switch to main";
      }
      case 7: {
        if (pick(2) == 0) {
          run_git(work(), {"branch", "-q", "--set-upstream-to=origin/main"});
          return "upstream set";
        }
        // Fails when the branch has no upstream, which random order makes likely, so the status is
        // ignored.
        run_git_status(work(), {"branch", "--unset-upstream"}, nullptr);
        return "upstream unset";
      }
      case 8:
        // Rewrites the objects into a new pack and deletes the old ones while the host still has
        // the repository open.
        run_git(work(), {"repack", "-adq"});
        return "repack";
      default:
        run_git(work(), {"commit-graph", "write", "--reachable"});
        return "commit-graph written";
    }
  }

 private:
  // Gives 0 to `below - 1`, both included. `below` must be at least 1, since 0 would wrap round to
  // the largest 64-bit number.
  std::uint64_t pick(std::uint64_t below) {
    return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random_);
  }
  // Dates anywhere in a few weeks: a child is as likely dated before its parents as after.
  std::int64_t date() { return 1'600'000'000 + static_cast<std::int64_t>(pick(2'000'000)); }

  // Opens its own handle, so the host's repository sees these commits appear from outside, just as
  // it does with those git fetches.
  std::string commit_in(const std::filesystem::path& repo, const std::vector<std::string>& parents) {
    auto handle = git::open_repo(repo.string());
    if (!handle) throw std::runtime_error(handle.error());
    return vantrel::test::write_dated_commit(handle->get(), date(), parents);
  }
  std::string head() { return lines_of(run_git(work(), {"rev-parse", "HEAD"})).at(0); }
  // `--all` starts from every ref, so commits a branch move left behind drop out of the choice
  // unless another ref still reaches them.
  std::string any_commit() {
    const auto all = lines_of(run_git(work(), {"rev-list", "--all"}));
    return all.at(pick(all.size()));
  }

  std::mt19937 random_;
  vantrel::test::TestRepo origin_;
  vantrel::test::TempDir parent_;
};

class CountDifferential : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  // Runs before the test body, so the first git call already has the isolated environment.
  void SetUp() override { vantrel::test::isolate_environment(); }
};

TEST_P(CountDifferential, OpenRepositoryFreshOpenAndGitAgree) {
  std::uint32_t seed = GetParam();
  // The variable overrides the parameter in each instance, so all four then run the same seed.
  // Text that is no number makes `stoul` throw.
  if (const char* chosen = std::getenv("VANTREL_COUNT_SEED")) seed = static_cast<std::uint32_t>(std::stoul(chosen));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VANTREL_COUNT_SEED=" + std::to_string(seed) + " runs it again)");
  History history(seed);
  test::Host host;
  // Opened once, before the loop: reopening it per step would leave no earlier answers to go
  // stale.
  host.ok("open_repository", R"({"path":)" + nlohmann::json(history.work().string()).dump() + "}");
  std::vector<std::string> done;
  for (int i = 0; i <= kOperations; ++i) {
    if (i > 0) done.push_back(history.step());
    const Counts expected = counts_by_git(history.work());
    const Counts open = counts_of_the_open_repository(host);
    const Counts fresh = counts_of_a_fresh_open(history.work());
    if (open == expected && fresh == expected) continue;
    std::string steps;
    for (const auto& one : done) steps += "\n  " + one;
    // Ends the test at the first difference, so the last step listed is the one that brought it
    // out.
    FAIL() << "after step " << i << ": git " << expected << ", open repository " << open
           << ", fresh open " << fresh << "; steps:" << steps;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CountDifferential, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace vantrel::commands
