// The checkout that is its own look for files in the way: where it says it asks before its
// first write, it does, and a "no" leaves the working files, the index and the Git folder as
// they were; a "yes" checks out.
#include "git/change/checkout_in_the_way.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "change_fixture.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

// What a checkout could have written: the working files as git sees them, the index and HEAD.
std::string written_state(const TestRepo& repo) {
  // Status prints the same " M" for two different edits, so the content of a/f is added. `ls-files
  // --debug` adds the file times and sizes cached in the index, so an index rewritten with the
  // same blob ids still gives another text.
  return repo.git({"status", "--porcelain", "--untracked-files=all", "--ignored"}) +
         repo.git({"ls-files", "-s", "--debug"}) + repo.read("a/f") + repo.rev("HEAD");
}

TEST(CheckoutLookingFirst, AsksBeforeItsFirstWriteWhereItSaysItWill) {
  const struct {
    const char* name;
    std::function<void(const TestRepo&)> change;  // on the branch, from main
    bool asks;
  } cases[] = {
      {"a file changed", [](const TestRepo& r) { r.write("a/f", "2\n"); }, true},
      {"a file added", [](const TestRepo& r) { r.write("c/new", "n\n"); }, true},
      {"a file made executable",
       [](const TestRepo& r) {
         // The content stays "1\n", so the two trees differ here in the mode alone, 100644 against
         // 100755.
         fs::permissions(r.path() / "a/f", fs::perms::owner_exec, fs::perm_options::add);
       },
       true},
      {"a file removed", [](const TestRepo& r) { r.remove("b/g"); }, false},
      {"a file become a link",
       [](const TestRepo& r) {
         // The path b/g is in both trees, but its entry turns from a regular file (100644) into a
         // link (120000).
         r.remove("b/g");
         fs::create_symlink("../a/f", r.path() / "b/g");
       },
       false},
      {"a folder become a file",
       [](const TestRepo& r) {
         // The folder has to go before a file can take its name. In the trees, b/g disappears and
         // b turns from a tree into a blob.
         fs::remove_all(r.path() / "b");
         r.write("b", "now a file\n");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    repo.write("a/f", "1\n");
    repo.write("b/g", "1\n");
    repo.commit_all("main");
    repo.git({"checkout", "-q", "-b", "other"});
    c.change(repo);
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "other"});
    repo.git({"checkout", "-q", "main"});

    auto handle = test::open_lg2(repo);
    lg2::Commit target;
    const git_oid other = [&] {
      git_oid id;
      EXPECT_EQ(git_reference_name_to_id(&id, handle.get(), "refs/heads/other"), 0);
      return id;
    }();
    ASSERT_EQ(git_commit_lookup(lg2::out(target), handle.get(), &other), 0);
    auto trees = switch_trees(handle.get(), target.get());
    ASSERT_TRUE(trees) << trees.error();
    EXPECT_EQ(checkout_asks_before_writing(*trees), c.asks);
    // For the cases where no question is promised, the prediction is all that is checked; the two
    // checkouts below run for the others.
    if (!c.asks) continue;

    const std::string before = written_state(repo);
    int asked = 0;
    // The callback counts its calls and says no, so the run must ask exactly once, report
    // `declined` and leave the recorded state equal to `before`.
    auto held = checkout_looking_first(handle.get(), target.get(), *trees,
                                       CheckoutReach::changed_paths, [&] {
                                         ++asked;
                                         return false;
                                       });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(held.outcome, LookingCheckout::Outcome::declined);
    EXPECT_EQ(written_state(repo), before);

    // The same `trees` can serve again because the declined run left HEAD, the index and the files
    // as they were when the trees were read.
    auto done = checkout_looking_first(handle.get(), target.get(), *trees,
                                       CheckoutReach::changed_paths, [] { return true; });
    EXPECT_EQ(done.outcome, LookingCheckout::Outcome::checked_out) << done.error;
    // The files and the index now hold the branch's tree; HEAD has not moved.
    EXPECT_EQ(repo.git({"diff", "--name-only", "other"}), "");
    // Plain `git diff other` compares the working files with the branch, `--cached` the index.
    // Both are needed, as a checkout could write one without the other.
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only", "other"}), "");
  }
}

TEST(CheckoutLookingFirst, NamesWhatStandsInItsWayAsTheLookDoesAndWritesNothing) {
  TestRepo repo;
  repo.write("a/f", "1\n");
  repo.commit_all("main");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.write("a/f", "2\n");
  repo.write("c/new", "n\n");
  repo.commit_all("other");
  repo.git({"checkout", "-q", "main"});
  // On main, a/f is tracked and now edited, while c/new is untracked because only the branch has
  // it. The branch holds other content for both, so checking out would overwrite the user's text
  // in two different ways.
  repo.write("a/f", "mine\n");
  repo.write("c/new", "mine too\n");

  auto handle = test::open_lg2(repo);
  lg2::Commit target;
  git_oid other;
  ASSERT_EQ(git_reference_name_to_id(&other, handle.get(), "refs/heads/other"), 0);
  ASSERT_EQ(git_commit_lookup(lg2::out(target), handle.get(), &other), 0);
  auto trees = switch_trees(handle.get(), target.get());
  ASSERT_TRUE(trees) << trees.error();
  auto look = files_in_the_way(handle.get(), target.get(), *trees, CheckoutReach::changed_paths);
  ASSERT_TRUE(look) << look.error();

  const std::string before = written_state(repo);
  // The callback would say yes, so the refusal can come only from the files in the way and not
  // from the answer.
  auto refused = checkout_looking_first(handle.get(), target.get(), *trees,
                                        CheckoutReach::changed_paths, [] { return true; });
  EXPECT_EQ(refused.outcome, LookingCheckout::Outcome::refused);
  // The list is compared with the separate look and then with fixed names, so both going wrong in
  // the same way would still show.
  EXPECT_EQ(refused.in_the_way, *look);
  EXPECT_EQ(refused.in_the_way, (std::vector<std::string>{"a/f", "c/new"}));
  EXPECT_EQ(written_state(repo), before);
}

}  // namespace
}  // namespace vantrel::git
