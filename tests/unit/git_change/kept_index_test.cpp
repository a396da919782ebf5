// The index kept between changes answers exactly what reading the index afresh for every
// change answers, and keeps to Git's locking: whatever another Git program writes between two
// changes (or while one of them waits) is read, never written over.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "change_fixture.hpp"
#include "git/change/commit.hpp"
#include "git/change/locked_index.hpp"
#include "git/change/staging.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;

// One step of a scenario. `stage` and `commit` go through the engine (the route under test);
// the others change the repository around it the way a user or another program would.
struct Step {
  enum Kind { write, remove, stage, commit, run_git, drop_index, lock, unlock } kind;
  std::vector<std::string> args;
};

// The two routes: the kept handle and index across every step, or a handle and index of
// each call's own (the index read afresh each time).
class Route {
 public:
  Route(const TestRepo& repo, bool kept) : repo_(repo), kept_route_(kept) {
    if (kept_route_) handle_ = test::open_lg2(repo_);
  }

  // The call's outcome as text: "ok" or its error.
  std::string run(const Step& step) {
    lg2::Repository own;
    git_repository* repo = handle_.get();
    KeptIndex once;
    KeptIndex& kept = kept_route_ ? kept_ : once;
    if (!kept_route_) {
      own = test::open_lg2(repo_);
      repo = own.get();
    }
    if (step.kind == Step::stage) {
      auto staged = stage_paths(repo, kept, step.args);
      return staged ? "ok" : staged.error();
    }
    auto made = create_commit(repo, kept, step.args.at(0));
    return made ? "ok" : made.error();
  }

 private:
  const TestRepo& repo_;
  bool kept_route_;
  lg2::Repository handle_;
  KeptIndex kept_;
};

// The state a scenario is judged by: the index's entries, what is staged and what is not,
// and HEAD's tree.
std::string state_of(const TestRepo& repo) {
  std::string tree;
  test::run_git_status(repo.path(), {"rev-parse", "-q", "--verify", "HEAD^{tree}"}, &tree);
  return repo.git({"ls-files", "--stage"}) + "--\n" + porcelain(repo) + "--\n" + tree;
}

std::string play(const std::vector<Step>& steps, bool kept) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("dir/c.txt", "c\n");
  repo.commit_all("first");
  Route route(repo, kept);
  const auto lock = repo.path() / ".git" / "index.lock";
  std::string log;
  for (const auto& step : steps) {
    switch (step.kind) {
      case Step::write: repo.write(step.args.at(0), step.args.at(1)); break;
      case Step::remove: repo.remove(step.args.at(0)); break;
      case Step::run_git: repo.git(step.args); break;
      case Step::drop_index: std::filesystem::remove(repo.path() / ".git" / "index"); break;
      case Step::lock: vantrel::test::write_file(lock, ""); break;
      case Step::unlock: std::filesystem::remove(lock); break;
      case Step::stage:
      case Step::commit: {
        std::string outcome = route.run(step);
        // The lock's text names the repository's own folder, which differs per run.
        if (auto at = outcome.find(repo.path().string()); at != std::string::npos) {
          outcome.replace(at, repo.path().string().size(), "REPO");
        }
        log += outcome + "\n" + state_of(repo);
        break;
      }
    }
  }
  return log;
}

TEST(KeptIndex, AnswersWhatAFreshReadOfTheIndexAnswers) {
  using S = Step;
  const std::vector<std::pair<const char*, std::vector<Step>>> scenarios = {
      {"stage, change again, stage",
       {{S::write, {"a.txt", "one\n"}}, {S::stage, {"a.txt"}},
        {S::write, {"a.txt", "two\n"}}, {S::stage, {"a.txt"}}}},
      {"deletion, new file, everything",
       {{S::remove, {"b.txt"}}, {S::write, {"new/d.txt", "d\n"}}, {S::stage, {"b.txt"}},
        {S::write, {"dir/c.txt", "changed\n"}}, {S::stage, {}}}},
      {"git stages and unstages between our calls",
       {{S::write, {"a.txt", "one\n"}}, {S::write, {"b.txt", "one\n"}}, {S::stage, {"a.txt"}},
        {S::run_git, {"add", "b.txt"}}, {S::write, {"dir/c.txt", "one\n"}},
        {S::stage, {"dir/c.txt"}}, {S::run_git, {"reset", "-q", "--", "a.txt"}},
        {S::stage, {"dir/c.txt"}}}},
      {"a failed change leaves nothing behind for the next one",
       {{S::write, {"a.txt", "one\n"}}, {S::write, {"folder/x.txt", "x\n"}},
        {S::stage, {"a.txt", "folder"}}, {S::write, {"b.txt", "one\n"}},
        {S::stage, {"b.txt"}}}},
      {"the index file removed between calls",
       {{S::write, {"a.txt", "one\n"}}, {S::stage, {"a.txt"}}, {S::drop_index, {}},
        {S::stage, {"b.txt"}}}},
      {"a lock left behind, then let go",
       {{S::write, {"a.txt", "one\n"}}, {S::stage, {"a.txt"}}, {S::lock, {}},
        {S::write, {"b.txt", "one\n"}}, {S::stage, {"b.txt"}}, {S::unlock, {}},
        {S::run_git, {"add", "dir/c.txt"}}, {S::stage, {"b.txt"}}}},
      {"commits after our staging and after git's",
       {{S::write, {"a.txt", "one\n"}}, {S::stage, {"a.txt"}}, {S::commit, {"ours"}},
        {S::write, {"b.txt", "one\n"}}, {S::run_git, {"add", "b.txt"}},
        {S::commit, {"theirs"}}, {S::write, {"dir/c.txt", "one\n"}},
        {S::stage, {"dir/c.txt"}}, {S::run_git, {"reset", "-q", "--", "dir/c.txt"}},
        {S::commit, {"after git unstaged"}}}},
  };
  for (const auto& [name, steps] : scenarios) {
    SCOPED_TRACE(name);
    EXPECT_EQ(play(steps, true), play(steps, false));
  }
}

// The kept index is read again only when the file changed (its checksum differs). A file
// whose entries were spoiled behind an unchanged checksum shows which route a change took:
// the kept route never reads it, a fresh read refuses it.
TEST(KeptIndex, ReadsTheFileOnlyWhenItsChecksumChanged) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  auto handle = test::open_lg2(repo);
  KeptIndex kept;
  EXPECT_EQ(kept.current(handle.get()), nullptr);
  repo.write("a.txt", "one\n");
  ASSERT_TRUE(stage_paths(handle.get(), kept, {"a.txt"}));
  ASSERT_NE(kept.current(handle.get()), nullptr);

  const auto index_file = repo.path() / ".git" / "index";
  std::string bytes = repo.read(".git/index");
  std::string spoiled = bytes;
  for (size_t i = 12; i + 20 < spoiled.size(); ++i) spoiled[i] = 'x';
  vantrel::test::write_file(index_file, spoiled);
  ASSERT_NE(kept.current(handle.get()), nullptr);
  EXPECT_FALSE(stage_paths(handle.get(), {"b.txt"}));  // read afresh: refused
  repo.write("b.txt", "one\n");
  ASSERT_TRUE(stage_paths(handle.get(), kept, {"b.txt"}));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n");

  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  EXPECT_EQ(kept.current(handle.get()), nullptr);
  repo.write("b.txt", "two\n");
  ASSERT_TRUE(stage_paths(handle.get(), kept, {"b.txt"}));
  EXPECT_EQ(repo.git({"show", ":a.txt"}), "two\n");
  EXPECT_EQ(repo.git({"show", ":b.txt"}), "two\n");
}

// Git programs and our changes take turns on index.lock; each one's staging survives the
// others', whoever holds the lock when the other comes.
TEST(KeptIndex, ConcurrentGitAddsAreNeitherLostNorLostTo) {
  TestRepo repo;
  repo.write("seed.txt", "seed\n");
  repo.commit_all("first");
  constexpr int kFiles = 15;
  constexpr auto kPatience = std::chrono::seconds(60);
  for (int i = 0; i < kFiles; ++i) {
    repo.write("ours" + std::to_string(i) + ".txt", "ours\n");
    repo.write("theirs" + std::to_string(i) + ".txt", "theirs\n");
  }
  auto handle = test::open_lg2(repo);
  KeptIndex kept;
  std::thread git_side([&] {
    for (int i = 0; i < kFiles; ++i) {
      // A busy index is tried again, as a user would; bounded by time, not by a count, so a
      // loaded machine where the other side holds the lock longer still gets its turn.
      for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
           std::chrono::steady_clock::now() < deadline;
           std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        if (test::run_git_status(repo.path(), {"add", "theirs" + std::to_string(i) + ".txt"}) == 0) break;
      }
    }
  });
  for (int i = 0; i < kFiles; ++i) {
    for (const auto deadline = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
      auto staged = stage_paths(handle.get(), kept, {"ours" + std::to_string(i) + ".txt"});
      if (staged) break;
      ASSERT_NE(staged.error().find("index.lock"), std::string::npos) << staged.error();
    }
  }
  git_side.join();
  const std::string staged = repo.git({"diff", "--cached", "--name-only"});
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_NE(staged.find("ours" + std::to_string(i) + ".txt\n"), std::string::npos) << i;
    EXPECT_NE(staged.find("theirs" + std::to_string(i) + ".txt\n"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace vantrel::git
