// Ignore files that libgit2 would never finish reading, wherever they lie, are refused before
// any operation lets libgit2 read them: each answers at once with the file and line and
// changes nothing. An operation that hung would stall the suite, so each runs under a bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "support/answer_within_bound.hpp"
#include "git/change/branches.hpp"
#include "git/change/staging.hpp"
#include "git/remote/clone_fetch.hpp"
#include "git/remote/remote_settings.hpp"
#include "git/remote/sync.hpp"
#include "git/status/change_log.hpp"
#include "git/status/ignore_sources.hpp"
#include "git/status/status.hpp"
#include "git/status/status_cache.hpp"
#include "../git_read/read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;


template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

const std::string kReason =
    ": line 2 starts with a form feed or vertical tab, which Git's ignore rules cannot hold";

class IgnoreSources : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    repo_.write("top.txt", "one\n");
    repo_.write("sub/kept.txt", "one\n");
    repo_.commit_all("first");
    repo_.git({"branch", "other"});
    repo_.git({"remote", "add", "origin", origin_.url()});
    repo_.git({"push", "-q", "origin", "main"});
    repo_.git({"branch", "-q", "--set-upstream-to=origin/main"});
    repo_.write("top.txt", "changed\n");  // a dirty tree: switch and sync would stash it
    repo_.write("sub/new.txt", "untracked\n");
  }
  void TearDown() override { std::filesystem::remove(global_file()); }

  static std::filesystem::path global_file() {
    return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "git" / "ignore";
  }

  // What the repository holds, to tell that nothing changed.
  std::string state() const {
    return repo_.git({"status", "--porcelain", "--ignored"}) + repo_.rev("HEAD") +
           repo_.git({"stash", "list"}) + repo_.git({"branch", "--list"});
  }

  TestRepo repo_;
  test::BareRepo origin_;
};

TEST_F(IgnoreSources, EveryOperationRefusesAnUnreadableSourceAndChangesNothing) {
  const std::string bad = "ok\n\f\n";
  const struct {
    std::string shown;
    std::function<void()> place;
  } sources[] = {
      {".gitignore", [&] { repo_.write(".gitignore", bad); }},
      {"sub/.gitignore", [&] { repo_.write("sub/.gitignore", bad); }},
      {"sub/deeper/.gitignore", [&] { repo_.write("sub/deeper/.gitignore", bad); }},
      {".git/info/exclude", [&] { repo_.write(".git/info/exclude", bad); }},
      {global_file().string(), [&] {
         std::filesystem::create_directories(global_file().parent_path());
         std::ofstream(global_file()) << bad;
       }},
  };
  const struct {
    std::string name;
    std::string lead, tail;
    std::function<std::string(git_repository*)> run;
  } operations[] = {
      {"status", "", "", [](git_repository* r) { return error_of(git::get_status(r)); }},
      {"discard", "", "",
       [](git_repository* r) { return error_of(git::discard_paths(r, {"top.txt"})); }},
      {"switch", "Cannot switch to 'other': ", "; nothing was changed.",
       [](git_repository* r) { return error_of(git::switch_to_branch(r, "other")); }},
      {"create branch with a checkout", "Cannot create branch 'made': ", "; nothing was changed.",
       [](git_repository* r) {
         return error_of(git::create_and_switch_branch(r, "made", git::CheckoutReach::whole_tree));
       }},
      {"sync", "Cannot sync: ", "; nothing was changed.",
       [](git_repository* r) { return error_of(git::sync_with_remote(r, git::RemoteSettings{})); }},
  };
  for (const auto& source : sources) {
    source.place();
    const std::string before = state();
    for (const auto& operation : operations) {
      auto handle = test::open_fixture(repo_.path());
      EXPECT_EQ(test::answer_within_bound([&] { return operation.run(handle.get()); }),
                operation.lead + "Cannot read " + source.shown + kReason + operation.tail)
          << operation.name << " with " << source.shown;
      EXPECT_EQ(state(), before) << operation.name << " with " << source.shown;
    }
    // Made readable again, every operation reads it.
    repo_.remove(".gitignore");
    std::filesystem::remove(repo_.path() / "sub/.gitignore");
    std::filesystem::remove_all(repo_.path() / "sub/deeper");
    repo_.write(".git/info/exclude", "");
    std::filesystem::remove(global_file());
  }
  auto handle = test::open_fixture(repo_.path());
  EXPECT_EQ(test::answer_within_bound([&] { return error_of(git::get_status(handle.get())); }), "");
}

TEST_F(IgnoreSources, OnlyWhatAStatusWalksIntoIsRefused) {
  auto check = [&] {
    auto handle = test::open_fixture(repo_.path());
    return test::answer_within_bound(
        [&] { return error_of(git::check_ignore_sources(handle.get())); });
  };
  // An ignored folder that holds nothing tracked is never walked into.
  repo_.write(".gitignore", "build/\n");
  repo_.write("build/.gitignore", "\f\n");
  EXPECT_EQ(check(), "");
  auto handle = test::open_fixture(repo_.path());
  EXPECT_TRUE(git::get_status(handle.get()).has_value());
  // One that holds a tracked file is.
  repo_.git({"add", "-f", "build/.gitignore"});
  EXPECT_EQ(check(), "Cannot read build/.gitignore: line 1 starts with a form feed or vertical "
                     "tab, which Git's ignore rules cannot hold");
  repo_.git({"rm", "-q", "--cached", "build/.gitignore"});
  // A repository nested in the tree is walked into whatever the outer rules say.
  TestRepo nested_source;
  nested_source.write("f", "x");
  nested_source.commit_all("n");
  repo_.git({"clone", "-q", nested_source.path_string(), "build/nested"});
  repo_.write("build/nested/.gitignore", "a\n\v\n");
  EXPECT_EQ(check(), "");  // inside the ignored folder still
  repo_.git({"clone", "-q", nested_source.path_string(), "vendor"});
  repo_.write("vendor/deep/.gitignore", "a\n\v\n");
  EXPECT_EQ(check(), "Cannot read vendor/deep/.gitignore" + kReason);
  std::filesystem::remove_all(repo_.path() / "vendor");

  // Lines that git and libgit2 read fine pass.
  for (const char* text : {"a\f\n", "\\\f\n", " !\f\n", "#\f\n", "\r \f\n"}) {
    repo_.write("sub/.gitignore", text);
    EXPECT_EQ(check(), "") << testing::PrintToString(std::string(text));
  }
  // A pipe would block libgit2's open; a link is followed only inside the working folder.
  repo_.remove("sub/.gitignore");
  ASSERT_EQ(::mkfifo((repo_.path() / "sub/.gitignore").c_str(), 0600), 0);
  EXPECT_EQ(check(), "Cannot read sub/.gitignore: not a regular file");
  repo_.remove("sub/.gitignore");
  test::TempDir outside;
  std::ofstream(outside.path() / "rules") << "x\n\f\n";
  std::filesystem::create_symlink(outside.path() / "rules", repo_.path() / "sub/.gitignore");
  EXPECT_EQ(check(), "Cannot read sub/.gitignore" + kReason) << "libgit2 follows it out";
  repo_.remove("sub/.gitignore");
  ASSERT_EQ(::mkfifo((outside.path() / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(outside.path() / "pipe", repo_.path() / "sub/.gitignore");
  EXPECT_EQ(check(), "Cannot read sub/.gitignore: not a regular file");
  repo_.remove("sub/.gitignore");
  repo_.write("rules", "x\n\f\n");
  std::filesystem::create_symlink("../rules", repo_.path() / "sub/.gitignore");
  EXPECT_EQ(check(), "Cannot read sub/.gitignore" + kReason);
}

TEST_F(IgnoreSources, SwitchRefusesABranchThatBringsAnUnreadableFile) {
  repo_.git({"stash", "-q", "-u"});
  repo_.git({"checkout", "-q", "other"});
  repo_.write("sub/.gitignore", "x\n\f\n");
  repo_.git({"add", "-f", "sub/.gitignore"});
  repo_.git({"commit", "-q", "-m", "bad rules"});
  repo_.git({"checkout", "-q", "main"});
  const std::string before = state();
  auto handle = test::open_fixture(repo_.path());
  EXPECT_EQ(test::answer_within_bound([&] { return error_of(git::switch_to_branch(handle.get(), "other")); }),
            "Cannot switch to 'other': Cannot read sub/.gitignore" + kReason +
                "; nothing was changed.");
  EXPECT_EQ(state(), before);
}

TEST_F(IgnoreSources, SyncRefusesToBringInAnUnreadableFileAndKeepsTheLocalChanges) {
  TestRepo other;
  other.git({"remote", "add", "origin", origin_.url()});
  other.git({"fetch", "-q", "origin"});
  other.git({"reset", "-q", "--hard", "origin/main"});
  other.write("sub/.gitignore", "x\n\f\n");
  other.git({"add", "-f", "sub/.gitignore"});
  other.git({"commit", "-q", "-m", "bad rules"});
  other.git({"push", "-q", "origin", "HEAD:main"});
  for (bool diverged : {false, true}) {
    if (diverged) {  // a commit of our own: the sync merges three ways
      repo_.git({"commit", "-q", "-m", "ours", "top.txt"});
      repo_.write("top.txt", "changed again\n");
    }
    const std::string before = repo_.git({"status", "--porcelain"}) + repo_.rev("HEAD");
    auto handle = test::open_fixture(repo_.path());
    EXPECT_EQ(test::answer_within_bound([&] {
                return error_of(git::sync_with_remote(handle.get(), git::RemoteSettings{}));
              }),
              "Cannot read sub/.gitignore" + kReason)
        << (diverged ? "three-way" : "fast-forward");
    EXPECT_EQ(repo_.git({"status", "--porcelain"}) + repo_.rev("HEAD"), before);
    EXPECT_FALSE(std::filesystem::exists(repo_.path() / "sub/.gitignore"));
  }
}

TEST_F(IgnoreSources, CloneRefusesAnUnreadableFileAndLeavesNothing) {
  TestRepo server_work;
  server_work.write("sub/f", "x");
  server_work.write("sub/.gitignore", "x\n\f\n");
  server_work.git({"add", "-f", "."});
  server_work.git({"commit", "-q", "-m", "bad rules"});
  test::TempDir into;
  const auto destination = into.path() / "clone";
  EXPECT_EQ(test::answer_within_bound([&] {
              return error_of(git::clone_repo(server_work.path_string(), destination, {}));
            }),
            "Cannot clone: Cannot read sub/.gitignore" + kReason);
  EXPECT_FALSE(std::filesystem::exists(destination));

  // The excludes file is read by the clone's own checkout: refused before anything is made.
  std::filesystem::create_directories(global_file().parent_path());
  std::ofstream(global_file()) << "ok\n\f\n";
  EXPECT_EQ(test::answer_within_bound([&] {
              return error_of(git::clone_repo(origin_.url(), destination, {}));
            }),
            "Cannot clone: Cannot read " + global_file().string() + kReason);
  EXPECT_FALSE(std::filesystem::exists(destination));
}

// libgit2 follows a `.gitignore` that is a link wherever it leads, out of the working folder
// too: what lies there is checked as a file in the folder would be, and harmless targets pass.
TEST_F(IgnoreSources, ALinkOutOfTheWorkingFolderIsCheckedWhereItLeads) {
  test::TempDir outside;
  std::ofstream(outside.path() / "good") << "*.log\n";
  std::ofstream(outside.path() / "stalls") << "x\n\f\n";
  ASSERT_EQ(::mkfifo((outside.path() / "pipe").c_str(), 0600), 0);
  std::ofstream(outside.path() / "huge");
  ASSERT_EQ(::truncate((outside.path() / "huge").c_str(), 100ll * 1024 * 1024 + 1), 0);
  std::filesystem::create_symlink(outside.path() / "stalls", outside.path() / "chain");
  const struct {
    std::filesystem::path target;
    std::string error;  // after "Cannot read sub/.gitignore"
  } cases[] = {
      {outside.path() / "good", ""},
      {outside.path() / "missing", ""},
      {outside.path() / "stalls", kReason},
      {outside.path() / "chain", kReason},
      {outside.path() / "pipe", ": not a regular file"},
      {"/dev/zero", ": not a regular file"},
      {outside.path() / "huge", ": file is larger than 104857600 bytes"},
  };
  for (const auto& link : cases) {
    repo_.remove("sub/.gitignore");
    std::filesystem::create_symlink(link.target, repo_.path() / "sub/.gitignore");
    const std::string expected = link.error.empty() ? "" : "Cannot read sub/.gitignore" + link.error;
    auto handle = test::open_fixture(repo_.path());
    EXPECT_EQ(test::answer_within_bound([&] { return error_of(git::check_ignore_sources(handle.get())); }),
              expected)
        << link.target;
    EXPECT_EQ(test::answer_within_bound([&] { return error_of(git::get_status(handle.get())); }), expected)
        << link.target;
  }
}

// The status cache checks only what it rescans; what it answers is what the whole check
// answers on the same tree, over random changes to ignore files and folders.
TEST_F(IgnoreSources, TheCachedCheckAnswersAsTheWholeCheck) {
  auto changes = std::make_shared<git::ChangeLog>(repo_.path());
  changes->attach([] {});
  git::StatusCache cache(changes);
  auto handle = test::open_fixture(repo_.path());
  ASSERT_TRUE(cache.rows(handle.get()).has_value());
  EXPECT_EQ(cache.last_ignore_check(), "whole");

  const std::vector<std::string> folders = {"sub", "sub/a", "sub/a/b", "c", "c/d", "sub/ign"};
  const std::vector<std::string> texts = {"", "x\n", "ign/\n", "a\n\f\n", "!\v\n", "*.log\n",
                                          "/\f\n", "b/\n"};
  std::mt19937 random(4242);
  int narrowed = 0, refused = 0;
  for (int step = 0; step < 120; ++step) {
    const std::string folder = folders[random() % folders.size()];
    const std::string file = folder + "/.gitignore";
    if (random() % 4 == 0) {
      std::filesystem::remove(repo_.path() / file);
    } else {
      repo_.write(file, texts[random() % texts.size()]);
    }
    changes->note_change(repo_.path() / file);
    auto rows = test::answer_within_bound([&] { return error_of(cache.rows(handle.get())); });
    auto fresh = test::open_fixture(repo_.path());
    const std::string whole = error_of(git::check_ignore_sources(fresh.get()));
    ASSERT_EQ(rows, whole) << "step " << step << " wrote " << file;
    narrowed += cache.last_ignore_check() == "narrowed";
    refused += !whole.empty();
  }
  EXPECT_GT(narrowed, 10) << "the cache checked only what changed";
  EXPECT_GT(refused, 10);
  EXPECT_LT(refused, 110);
}

// A narrowed status checks the ignore files of the folders it rescans and no others: one
// written where no change was noted is not read (a watcher names every folder that changes),
// while the whole check refuses it.
TEST_F(IgnoreSources, ANarrowedStatusChecksOnlyTheFoldersItRescans) {
  repo_.write("c/kept.txt", "one\n");
  repo_.commit_all("second");
  auto changes = std::make_shared<git::ChangeLog>(repo_.path());
  changes->attach([] {});
  git::StatusCache cache(changes);
  auto handle = test::open_fixture(repo_.path());
  ASSERT_TRUE(cache.rows(handle.get()).has_value());

  repo_.write("c/.gitignore", "a\n\f\n");
  repo_.write("sub/kept.txt", "two\n");
  changes->note_change(repo_.path() / "sub/kept.txt");
  EXPECT_EQ(test::answer_within_bound([&] { return error_of(cache.rows(handle.get())); }), "");
  EXPECT_EQ(cache.last_ignore_check(), "narrowed");

  auto fresh = test::open_fixture(repo_.path());
  EXPECT_EQ(error_of(git::check_ignore_sources(fresh.get())),
            "Cannot read c/.gitignore" + kReason);
}

}  // namespace
}  // namespace vantrel
