/*
 * Compares the commit counts and ahead/behind numbers of git::CommitCounter with those of `git
 * rev-list --count`, over many ways of storing a history. Each test builds a repository with git,
 * opens it through libgit2 and asks the counter, and some also ask the plain functions
 * count_by_reading and count_by_walk. A counter keeps what it has read between calls, so in the
 * tests that check the route an answer took, the order of calls is part of the test. Repositories
 * are changed under an open handle in several places, and the counter has to notice.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "git/walk/commit_count.hpp"
#include "git/store/commit_graph.hpp"
#include "git/store/commit_parents.hpp"
#include "read_helpers.hpp"
#include "support/dated_commits.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

// std::stoull stops at the line feed that ends git's output, and throws if git printed no number.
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
  // HEAD is "base 3" here, so topic starts at "base 1". With its own commit added below, topic
  // counts 3: two base commits and "topic work". Each side branch counts 5: four base commits and
  // its own.
  repo.git({"branch", "topic", "HEAD~2"});
  for (const char* side : {"s1", "s2", "s3"}) {
    repo.git({"checkout", "-q", "-b", side, "main"});
    repo.write(std::string("file-") + side, side);
    repo.commit_all(side);
  }
  repo.git({"checkout", "-q", "main"});
  // s1 starts at the tip of main, so git can move main forward here without making a merge commit.
  repo.git({"merge", "-q", "--no-edit", "s1"});
  // Two branches merged at once give a commit with three parents. A commit-graph file holds just
  // two parents in a commit's record and puts further ones in a separate list, so this commit
  // tests that path too.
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
    // The new commit and the merge are missing from the graph file, while most of what they lead
    // to is in it. A count has to join the two sources, neither skipping a commit nor counting one
    // twice.
    if (c.commits_after_graph) {
      repo.write("late", "late");
      repo.commit_all("after the graph");
      repo.git({"merge", "-q", "--no-edit", "topic"});
    }
    auto handle = test::open_fixture(repo.path());
    git::CommitCounter counter;
    // One counter serves the four questions, so the later ones meet what the earlier ones left in
    // it, and main is asked again at the end.
    for (const std::string rev : {"main", "topic", "s2", "main"}) {
      auto counted = counter.count(handle.get(), id_of(repo, rev));
      ASSERT_TRUE(counted.has_value()) << counted.error();
      EXPECT_EQ(*counted, git_count(repo, rev)) << rev;
      auto walked = git::count_by_walk(handle.get(), id_of(repo, rev));
      ASSERT_TRUE(walked.has_value());
      EXPECT_EQ(*walked, git_count(repo, rev)) << rev;
      // An empty optional equals no number, so a reader that gives up fails here just as a wrong
      // count does.
      EXPECT_EQ(git::count_by_reading(handle.get(), id_of(repo, rev)), git_count(repo, rev)) << rev;
    }
  }
}

std::size_t count_files(const std::filesystem::path& folder, const std::string& extension) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (item.path().extension() == extension) ++count;
  }
  return count;
}

TEST_F(CommitCount, ReadingCountsWhereverTheCommitsAreStored) {
  const std::vector<std::string> revs = {"main", "topic", "s2"};
  struct Case {
    std::string name;
    std::function<void(const TestRepo&)> store;
  } cases[] = {
      {"loose objects", [](const TestRepo&) {}},
      {"one pack", [](const TestRepo& repo) { repo.git({"repack", "-adq"}); }},
      {"a pack with loose commits on top",
       [](const TestRepo& repo) {
         // All reachable objects go into a single pack (-a) and the loose copies are dropped (-d);
         // what is committed afterwards stays loose beside it.
         repo.git({"repack", "-adq"});
         repo.write("late", "late");
         repo.commit_all("after the pack");
         repo.git({"merge", "-q", "--no-edit", "topic"});
       }},
      {"several packs",
       [](const TestRepo& repo) {
         // Without -a git packs just the objects that are still loose. Doing it twice therefore
         // leaves two packs, with parents of the second pack's commit in the first, and the check
         // below confirms it.
         repo.git({"repack", "-dq"});
         repo.write("second", "second");
         repo.commit_all("in the second pack");
         repo.git({"repack", "-dq"});
         EXPECT_GE(count_files(repo.path() / ".git/objects/pack", ".pack"), 2u);
       }},
      {"commits stored as deltas",
       [](const TestRepo& repo) {
         test::commit_similar_messages(repo, 6);
         // The -f makes git compute the deltas afresh, and the similar messages make it likely
         // that commits are stored as differences from each other.
         repo.git({"repack", "-adfq", "--window=50", "--depth=50"});
         const std::string kinds = repo.git({"cat-file", "--batch-all-objects",
                                             "--batch-check=%(objecttype) %(deltabase)"});
         std::size_t deltas = 0;
         std::istringstream lines(kinds);
         for (std::string type, base; lines >> type >> base;) {
           // git prints forty zeros as the delta base of an object stored whole. The count guards
           // the case itself: if no commit were a delta, the case would pass without testing what
           // its name says.
           if (type == "commit" && base != std::string(40, '0')) ++deltas;
         }
         EXPECT_GT(deltas, 0u);
       }},
      {"an index with 64-bit offsets",
       [](const TestRepo& repo) {
         repo.git({"repack", "-adq"});
         for (const auto& item : std::filesystem::directory_iterator(repo.path() / ".git/objects/pack")) {
           if (item.path().extension() != ".pack") continue;
           auto index = item.path();
           index.replace_extension(".idx");
           // The index is built again with a limit of 64, so objects that lie beyond byte 64 of
           // the pack get their offsets from the 64-bit table. Normally that takes a pack of more
           // than 2 GiB.
           std::filesystem::remove(index);
           repo.git({"index-pack", "--index-version=2,64", item.path().string()});
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    make_branched_history(repo);
    // The objects are moved before the repository is opened, so the handle starts out with the
    // final set of packs.
    c.store(repo);
    auto handle = test::open_fixture(repo.path());
    for (const auto& rev : revs) {
      EXPECT_EQ(git::count_by_reading(handle.get(), id_of(repo, rev)), git_count(repo, rev)) << rev;
      // A fresh counter for each question keeps remembered answers out of it. A failure turns into
      // 0, which no revision here can have as its count.
      EXPECT_EQ(git::CommitCounter().count(handle.get(), id_of(repo, rev)).value_or(0),
                git_count(repo, rev))
          << rev;
    }
  }
}

TEST_F(CommitCount, ReadingCountsCommitsOfAnAlternateObjectFolder) {
  TestRepo origin;
  make_branched_history(origin);
  origin.git({"repack", "-adq"});
  test::TempDir parent;
  const auto clone = parent.path() / "clone";
  // With --shared git copies no objects and notes the origin's object folder as an alternate. The
  // commit made next lies in the clone itself, so the count has to cross from one folder to the
  // other, and `origin` must live until the end of the test.
  test::run_git(parent.path(), {"clone", "-q", "--shared", origin.path_string(), clone.string()});
  test::run_git(clone, {"-c", "user.name=A", "-c", "user.email=a@example.test", "commit", "-q",
                        "--allow-empty", "-m", "in the clone"});
  auto handle = test::open_fixture(clone);
  git_oid head;
  ASSERT_EQ(git_reference_name_to_id(&head, handle.get(), "HEAD"), 0);
  EXPECT_EQ(git::count_by_reading(handle.get(), head),
            std::stoull(test::run_git(clone, {"rev-list", "--count", "HEAD"})));
}

// Writes `text` as a commit object, as any program could, and gives back its id.
git_oid write_commit_object(git_repository* repo, const std::string& text) {
  lg2::Odb odb;
  git_oid id;
  EXPECT_EQ(git_repository_odb(lg2::out(odb), repo), 0);
  // libgit2 stores the bytes as they are and does not check that they form a commit, which is what
  // lets the malformed texts below, even the empty one, into the repository.
  EXPECT_EQ(git_odb_write(&id, odb.get(), text.data(), text.size(), GIT_OBJECT_COMMIT), 0);
  return id;
}

std::string hex(const git_oid& id) {
  // The extra byte holds the closing NUL. The text is copied into the returned string before the
  // array goes away.
  char text[GIT_OID_HEXSZ + 1];
  return git_oid_tostr(text, sizeof text, &id);
}

// A commit in the middle of the history that is not of the plain form, or that names a
// parent the repository cannot give as a commit: the counter's answer is the walk's.
TEST_F(CommitCount, ACommitOutOfTheUsualFormCountsAsTheWalkCountsIt) {
  // It starts with a space and ends with a line feed, so "author A" + who is a complete header
  // line.
  const std::string who = " <a@example.test> 1700000000 +0000\n";
  const std::string plain_tail = "author A" + who + "committer C" + who + "\nmessage\n";
  struct Case {
    std::string name;
    std::function<std::string(const std::string& tree, const std::string& base)> body;
    // The two flags differ for a parent that is missing or is a tree: the header itself reads
    // well, but the history behind it cannot be followed.
    bool plain;      // the header is of the form the reader takes
    bool readable;   // every commit it leads to can be read
  } cases[] = {
      {"plain", [&](auto& tree, auto& base) { return "tree " + tree + "\nparent " + base + "\n" + plain_tail; }, true, true},
      {"two author lines, no time after the e-mail, more headers",
       [&](auto& tree, auto& base) {
         return "tree " + tree + "\nparent " + base + "\nauthor A" + who + "author B" + who +
                "committer C <c@example.test>\nencoding UTF-8\nmergetag x\n\nmessage\n";
       }, true, true},
      {"a parent id in capitals",
       [&](auto& tree, auto& base) {
         std::string upper = base;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return "tree " + tree + "\nparent " + upper + "\n" + plain_tail;
       }, true, true},
      {"no author", [&](auto& tree, auto& base) { return "tree " + tree + "\nparent " + base + "\ncommitter C" + who + "\nmessage\n"; }, false, false},
      {"no committer", [&](auto& tree, auto& base) { return "tree " + tree + "\nparent " + base + "\nauthor A" + who + "\nmessage\n"; }, false, false},
      {"a committer without an e-mail",
       [&](auto& tree, auto& base) { return "tree " + tree + "\nparent " + base + "\nauthor A" + who + "committer C c@example.test 1 +0000\n\nm\n"; },
       false, false},
      {"a time stamp that is no number",
       [&](auto& tree, auto& base) { return "tree " + tree + "\nparent " + base + "\nauthor A" + who + "committer C <c@example.test> soon +0000\n\nm\n"; },
       false, false},
      {"a parent line that is no id",
       [&](auto& tree, auto& base) { return "tree " + tree + "\nparent " + base.substr(0, 39) + "x\n" + plain_tail; },
       false, false},
      {"a short tree line", [&](auto&, auto& base) { return "tree 1234\nparent " + base + "\n" + plain_tail; }, false, false},
      {"an empty object", [&](auto&, auto&) { return std::string(); }, false, false},
      {"a parent that is not in the repository",
       [&](auto& tree, auto&) { return "tree " + tree + "\nparent " + std::string(40, '7') + "\n" + plain_tail; }, true, false},
      {"a parent that is a tree",
       [&](auto& tree, auto&) { return "tree " + tree + "\nparent " + tree + "\n" + plain_tail; }, true, false},
  };
  TestRepo repo;
  make_branched_history(repo);
  repo.git({"repack", "-adq"});
  auto handle = test::open_fixture(repo.path());
  const std::string tree = repo.rev("HEAD^{tree}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text names at most one parent, so a header that is accepted must give exactly one id,
    // and a refused one must leave the list empty.
    const std::string odd = c.body(tree, repo.rev("HEAD"));
    std::vector<git_oid> parents;
    EXPECT_EQ(git::read_commit_parents(odd, parents), c.plain);
    EXPECT_EQ(parents.size(), c.plain ? 1u : 0u);

    // The odd commit sits between a well-formed tip and, in most cases, the packed history. A
    // reader meets it on the way and not as its starting point.
    const git_oid middle = write_commit_object(handle.get(), odd);
    const git_oid tip = write_commit_object(handle.get(), "tree " + tree + "\nparent " + hex(middle) + "\n" + plain_tail);
    // The reader has to give no answer at all here. A number would be a count that stops short of
    // the part it could not read.
    EXPECT_EQ(git::count_by_reading(handle.get(), tip).has_value(), c.readable);
    const auto walked = git::count_by_walk(handle.get(), tip);
    const auto counted = git::CommitCounter().count(handle.get(), tip);
    ASSERT_TRUE(walked.has_value()) << walked.error();
    ASSERT_TRUE(counted.has_value()) << counted.error();
    EXPECT_EQ(*counted, *walked);
    // git is asked just where the whole history can be read; elsewhere the walk's answer is the
    // measure.
    if (c.readable) {
      EXPECT_EQ(*counted, git_count(repo, hex(tip)));
    }
    // The same commit as the tip: libgit2 reads a tip in full before it walks.
    const auto walked_from_it = git::count_by_walk(handle.get(), middle);
    const auto counted_from_it = git::CommitCounter().count(handle.get(), middle);
    // Both may fail when started at the odd commit, but they have to fail together; the numbers
    // are compared when both succeed.
    EXPECT_EQ(counted_from_it.has_value(), walked_from_it.has_value());
    if (counted_from_it && walked_from_it) {
      EXPECT_EQ(*counted_from_it, *walked_from_it);
    }
  }
}

// Counts what `to` reaches and `from` does not. How far a head is ahead is therefore asked as
// (upstream, head), and how far behind as (head, upstream).
std::uint64_t git_count_between(const TestRepo& repo, const std::string& from, const std::string& to) {
  return std::stoull(repo.git({"rev-list", "--count", from + ".." + to}));
}

// A history whose dates run against its order (clock skew, rebased and cherry-picked work):
// X, dated after S, is reached from A both through a1 and, below the merge bases C and D,
// through S. A walk that trusts dates to tell it when the shared part is done counts X as
// only A's.
struct SkewedHistory {
  std::string a, b;
};
// A reaches 7 commits (a, c, a1, d, s, x, root) and B reaches 6 (b, c, d, s, x, root). Only a and
// a1 are A's alone and only b is B's, so A is 2 ahead and 1 behind. Taken by date, x (500) comes
// before c (200) and s (100), through which B reaches it; a walk that stops too early would give 3
// ahead.
SkewedHistory make_skewed_history(const TestRepo& repo) {
  auto handle = test::open_fixture(repo.path());
  git_repository* r = handle.get();
  const auto root = test::write_dated_commit(r, 10, {});
  const auto x = test::write_dated_commit(r, 500, {root});
  const auto s = test::write_dated_commit(r, 100, {x});
  const auto c = test::write_dated_commit(r, 200, {s});
  const auto d = test::write_dated_commit(r, 300, {root});
  const auto a1 = test::write_dated_commit(r, 900, {x});
  const auto a = test::write_dated_commit(r, 1000, {c, a1, d});
  const auto b = test::write_dated_commit(r, 950, {c, d});
  repo.git({"update-ref", "refs/heads/main", b});
  return {a, b};
}

TEST_F(CommitCount, SkewedDatesDoNotChangeCountsOrHowFarTipsAreApart) {
  TestRepo repo;
  const auto tips = make_skewed_history(repo);
  auto handle = test::open_fixture(repo.path());
  git::CommitCounter counter;
  // This first count fills the counter with B's history, on which the count after the move builds.
  ASSERT_EQ(counter.count(handle.get(), id_of(repo, tips.b)).value_or(0), git_count(repo, tips.b));
  // HEAD moves from B to A: counted from what B reaches, A's count must still be git's.
  repo.git({"update-ref", "refs/heads/main", tips.a});
  EXPECT_EQ(counter.count(handle.get(), id_of(repo, "main")).value_or(0), git_count(repo, tips.a));
  // How far A and B are apart, both ways, by the counter that saw the move and by a fresh
  // one; then with a grafts file that restates B's own parents, where only libgit2's walk
  // applies.
  const auto grafts = repo.path() / ".git" / "info" / "grafts";
  for (const bool with_grafts : {false, true}) {
    if (with_grafts) {
      std::filesystem::create_directories(grafts.parent_path());
      // The stream is a temporary, so the file is written and closed before the next question. The
      // line repeats B's real parents: git's numbers stay the same, and just the route has to
      // change.
      std::ofstream(grafts) << tips.b << " " << repo.rev(tips.b + "^1") << " " << repo.rev(tips.b + "^2") << "\n";
    }
    for (const auto& [head, upstream] : {std::pair{tips.a, tips.b}, std::pair{tips.b, tips.a}}) {
      SCOPED_TRACE(with_grafts ? "grafts" : "no grafts");
      git::CommitCounter fresh;
      // `counter` has already answered for these pairs when the grafts file appears, so an answer
      // it remembers must not be given again; `fresh` meets the file without any past.
      for (git::CommitCounter* which : {&counter, &fresh}) {
        auto apart = which->ahead_behind(handle.get(), id_of(repo, head), id_of(repo, upstream));
        ASSERT_TRUE(apart.has_value()) << apart.error();
        EXPECT_EQ(apart->ahead, git_count_between(repo, upstream, head));
        EXPECT_EQ(apart->behind, git_count_between(repo, head, upstream));
        // The route must be the walk with grafts and must be something else without them; which of
        // the faster routes it is does not matter here.
        EXPECT_EQ(apart->route == git::CountRoute::walked, with_grafts);
      }
    }
  }
}

// A shallow clone deepened keeps its HEAD, and its count grows to git's.
TEST_F(CommitCount, DeepeningAShallowCloneChangesTheCountOfTheSameHead) {
  TestRepo origin;
  make_branched_history(origin);
  test::TempDir parent;
  const auto clone = parent.path() / "clone";
  test::run_git(parent.path(), {"clone", "-q", "--depth", "2", "file://" + origin.path_string(), clone.string()});
  auto handle = test::open_fixture(clone);
  git_oid head;
  ASSERT_EQ(git_reference_name_to_id(&head, handle.get(), "HEAD"), 0);
  // Asked anew after each fetch, as the expected number grows while HEAD stays the same.
  auto git_head_count = [&] { return std::stoull(test::run_git(clone, {"rev-list", "--count", "HEAD"})); };
  git::CommitCounter counter;
  EXPECT_EQ(counter.count(handle.get(), head).value_or(0), git_head_count());
  for (const std::vector<std::string>& deepen :
       {std::vector<std::string>{"fetch", "-q", "--deepen=1"}, {"fetch", "-q", "--unshallow"}}) {
    SCOPED_TRACE(deepen.back());
    test::run_git(clone, deepen);
    auto counted = counter.count_traced(handle.get(), head);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->count, git_head_count());
    // The commit id alone is not enough to remember a count by: the same HEAD reaches more commits
    // once the clone is deeper, so a remembered number would be too small.
    EXPECT_NE(counted->route, git::CountRoute::remembered);
  }
}

// Each fast route is taken where it applies, and answers what git answers: switching one
// off (or letting it answer wrongly) fails here.
TEST_F(CommitCount, EachRouteIsTakenWhereItAppliesAndAgreesWithGit) {
  using git::CountRoute;
  TestRepo repo;
  make_branched_history(repo);
  auto handle = test::open_fixture(repo.path());
  git::CommitCounter counter;
  // Each call changes what the counter holds, so the calls below form one sequence, and moving or
  // dropping one can change the route expected of the next. The routes are compared as integers so
  // that a mismatch prints readable numbers.
  auto expect_route = [&](const std::string& rev, CountRoute route) {
    auto counted = counter.count_traced(handle.get(), id_of(repo, rev));
    ASSERT_TRUE(counted.has_value()) << counted.error();
    EXPECT_EQ(counted->count, git_count(repo, rev)) << rev;
    EXPECT_EQ(static_cast<int>(counted->route), static_cast<int>(route)) << rev;
  };
  expect_route("main", CountRoute::read);
  expect_route("main", CountRoute::remembered);
  repo.write("n", "n");
  repo.commit_all("next");
  expect_route("main", CountRoute::extended);   // forward: only the new commit is read
  repo.git({"merge", "-q", "--no-edit", "topic"});
  expect_route("main", CountRoute::extended);   // a merge of a branch that left long ago
  expect_route("main~3", CountRoute::kept);      // backwards: nothing read, counted in memory
  expect_route("topic", CountRoute::kept);       // sideways, to a branch the merge brought in
  // The questions about other commits in between must not push out the answer remembered for main.
  expect_route("main", CountRoute::remembered);

  // How far HEAD and an upstream are apart: from the kept history, and the same pair is
  // remembered; one commit is nothing apart.
  auto expect_apart = [&](const std::string& head, const std::string& upstream, CountRoute route) {
    auto apart = counter.ahead_behind(handle.get(), id_of(repo, head), id_of(repo, upstream));
    ASSERT_TRUE(apart.has_value()) << apart.error();
    EXPECT_EQ(apart->ahead, git_count_between(repo, upstream, head)) << head << " " << upstream;
    EXPECT_EQ(apart->behind, git_count_between(repo, head, upstream)) << head << " " << upstream;
    EXPECT_EQ(static_cast<int>(apart->route), static_cast<int>(route)) << head << " " << upstream;
  };
  expect_apart("main", "main", CountRoute::equal);
  expect_apart("main", "s2", CountRoute::kept);
  expect_apart("main", "s2", CountRoute::remembered);
  expect_apart("topic", "s2", CountRoute::kept);
  // The upstream moves on to a commit never read: only that one is.
  const std::string moved = repo.git({"commit-tree", "-p", "s2", "-m", "on s2", "s2^{tree}"});
  // commit-tree makes the commit object without moving a branch, so s2 is set to it by force.
  // Cutting at 40 characters takes the id without git's line feed.
  repo.git({"branch", "-f", "s2", moved.substr(0, 40)});
  expect_apart("topic", "s2", CountRoute::extended);

  // From here on the graph file is expected to answer, although the counter still holds the
  // history it has read. The commit added next is not in the file, so the tip has to be joined to
  // it.
  repo.git({"commit-graph", "write", "--reachable"});
  repo.write("m", "m");
  repo.commit_all("after the graph");
  expect_route("main", CountRoute::graph);
  expect_apart("main", "topic", CountRoute::graph);
  expect_apart("topic", "main", CountRoute::graph);
}

// A history larger than the counter may keep is read for each count and walked for ahead and
// behind, with git's answers.
TEST_F(CommitCount, AHistoryLargerThanTheKeptOneIsReadAgainEachTime) {
  using git::CountRoute;
  TestRepo repo;
  make_branched_history(repo);
  auto handle = test::open_fixture(repo.path());
  // main and main~1 reach more than three commits, so a counter limited to 3 cannot keep them. Had
  // one been kept, the next question could be answered from memory and its route would not be
  // `read`.
  git::CommitCounter counter(3);
  for (const std::string rev : {"main", "main~1", "topic"}) {
    auto counted = counter.count_traced(handle.get(), id_of(repo, rev));
    ASSERT_TRUE(counted.has_value()) << counted.error();
    EXPECT_EQ(counted->count, git_count(repo, rev)) << rev;
    EXPECT_EQ(static_cast<int>(counted->route), static_cast<int>(CountRoute::read)) << rev;
  }
  auto apart = counter.ahead_behind(handle.get(), id_of(repo, "main"), id_of(repo, "topic"));
  ASSERT_TRUE(apart.has_value()) << apart.error();
  EXPECT_EQ(apart->ahead, git_count_between(repo, "topic", "main"));
  EXPECT_EQ(apart->behind, git_count_between(repo, "main", "topic"));
  // The route for ahead and behind is `read` as well: the commits are read again and not walked by
  // libgit2.
  EXPECT_EQ(static_cast<int>(apart->route), static_cast<int>(CountRoute::read));
}

// In a shallow clone a history larger than the kept one is read as git reads it, its shallow
// commits without parents: libgit2's walk, which knows no shallow file, is not asked.
TEST_F(CommitCount, AShallowHistoryLargerThanTheKeptOneIsApartAsGitSays) {
  TestRepo origin;
  make_branched_history(origin);
  test::TempDir parent;
  const auto clone = parent.path() / "clone";
  // --depth alone would fetch just the origin's current branch, and origin/topic would be missing;
  // --no-single-branch brings in the others, each cut at two commits.
  test::run_git(parent.path(), {"clone", "-q", "--no-single-branch", "--depth", "2",
                                "file://" + origin.path_string(), clone.string()});
  auto handle = test::open_fixture(clone);
  auto id_in_clone = [&](const std::string& rev) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, test::run_git(clone, {"rev-parse", rev}).substr(0, 40).c_str()), 0);
    return id;
  };
  auto git_between = [&](const std::string& from, const std::string& to) {
    return std::stoull(test::run_git(clone, {"rev-list", "--count", from + ".." + to}));
  };
  // Either branch has at least two commits in the clone, so a limit of 1 keeps neither history.
  git::CommitCounter counter(1);
  auto apart = counter.ahead_behind(handle.get(), id_in_clone("origin/main"), id_in_clone("origin/topic"));
  ASSERT_TRUE(apart.has_value()) << apart.error();
  EXPECT_EQ(apart->ahead, git_between("origin/topic", "origin/main"));
  EXPECT_EQ(apart->behind, git_between("origin/main", "origin/topic"));
  EXPECT_EQ(static_cast<int>(apart->route), static_cast<int>(git::CountRoute::read));
}

TEST_F(CommitCount, AGraphFileThatDoesNotHoldTogetherIsNotUsed) {
  TestRepo repo;
  make_branched_history(repo);
  repo.git({"commit-graph", "write", "--reachable"});
  const auto file = repo.path() / ".git/objects/info/commit-graph";
  std::string bytes = test::read_file(file);
  // The untouched bytes must parse first; otherwise the refusals below would prove nothing about
  // the changes made to them.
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
         // The file starts with an 8-byte header, followed by chunk entries of a 4-byte name and
         // an 8-byte offset. Bytes 12 to 19 are thus the offset of the first chunk, which now
         // points far past the end.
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
  // The first match is the entry in the chunk table at the front of the file. The 8 bytes after
  // the name are the offset of the commit records, highest byte first.
  const std::size_t data = wrong_parents.find("CDAT");
  ASSERT_NE(data, std::string::npos);
  std::uint64_t offset = 0;
  for (int i = 0; i < 8; ++i) offset = (offset << 8) | static_cast<unsigned char>(wrong_parents[data + 4 + i]);
  for (std::size_t i = 0; i < count; ++i) {
    // A record has 36 bytes: the 20-byte tree id, two parent positions of 4 bytes each, then 8
    // bytes of generation and date. Bytes 20 to 23 become 0x0000ffff, so each commit's first
    // parent is position 65535, far past the few commits in this graph.
    wrong_parents[offset + i * 36 + 20] = '\x00';
    wrong_parents[offset + i * 36 + 21] = '\x00';
    wrong_parents[offset + i * 36 + 22] = '\xff';
    wrong_parents[offset + i * 36 + 23] = '\xff';
  }
  // git reads the commit-graph file too, so the right number has to be fetched before the damaged
  // file is put in place.
  const std::uint64_t expected = git_count(repo, "main");
  // git writes this file read-only, so it could not be opened for writing without this.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The temporary stream closes at the end of the statement, so the damaged file is complete
  // before the repository is opened.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << wrong_parents;
  auto handle = test::open_fixture(repo.path());
  git::CommitCounter counter;
  EXPECT_EQ(counter.count(handle.get(), id_of(repo, "main")).value_or(0), expected);
}

}  // namespace
}  // namespace vantrel
