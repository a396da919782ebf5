// A switch cut by a crash at each of its steps: the child process runs the steps up to the cut
// and is killed there, leaving exactly what a crash leaves. The next change finds the marker
// and rolls the switch back (or finishes it), putting the user's changes back where they were.
#include "git/change/cut_change.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "change_fixture.hpp"
#include "git/change/branches.hpp"
#include "git/change/stash.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;
using test::trimmed;

constexpr int kFiles = 20;

std::string file_name(int i) { return "f" + std::to_string(i) + ".txt"; }

// main and topic differ in every f*.txt; topic adds t.txt. On main the user edited mine.txt
// and staged a new file.
void arrange(const TestRepo& repo) {
  for (int i = 0; i < kFiles; ++i) repo.write(file_name(i), "main " + std::to_string(i) + "\n");
  repo.write("mine.txt", "mine\n");
  repo.commit_all("main");
  repo.git({"checkout", "-q", "-b", "topic"});
  for (int i = 0; i < kFiles; ++i) repo.write(file_name(i), "topic " + std::to_string(i) + "\n");
  repo.write("t.txt", "only on topic\n");
  repo.commit_all("topic");
  repo.git({"checkout", "-q", "main"});
  repo.write("mine.txt", "my edit\n");
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
}

enum class Cut {
  after_marker,
  after_stash,
  after_noting,
  half_checkout,
  before_head,
  before_pop,
  half_pop
};

void checkout_topic(git_repository* repo, int files) {
  lg2::Object topic;
  if (git_revparse_single(lg2::out(topic), repo, "topic") != 0) _exit(2);
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) paths.push_back(file_name(i));
  std::vector<char*> specs;
  for (auto& path : paths) specs.push_back(path.data());
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  if (files < kFiles) options.paths = {specs.data(), specs.size()};
  if (git_checkout_tree(repo, topic.get(), &options) != 0) _exit(3);
}

// The switch's steps up to `cut`, then SIGKILL: no destructor runs, as in a crash.
void run_until_killed(const TestRepo& test_repo, Cut cut) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto repo = test::open_lg2(test_repo);
    auto change = ChangeInProgress::begin(repo.get(), "switch", "topic");
    if (!change) _exit(1);
    if (cut == Cut::after_marker) raise(SIGKILL);
    if (!auto_stash(repo.get()).value_or(false)) _exit(1);
    if (cut == Cut::after_stash) raise(SIGKILL);
    change->note_stash();
    git_oid topic;
    if (git_reference_name_to_id(&topic, repo.get(), "refs/heads/topic") != 0) _exit(1);
    if (!change->note_target(topic)) _exit(1);
    if (cut == Cut::after_noting) raise(SIGKILL);
    checkout_topic(repo.get(), kFiles / 2);
    if (cut == Cut::half_checkout) raise(SIGKILL);
    checkout_topic(repo.get(), kFiles);
    if (cut == Cut::before_head) raise(SIGKILL);
    if (git_repository_set_head(repo.get(), "refs/heads/topic") != 0) _exit(1);
    if (cut == Cut::before_pop) raise(SIGKILL);
    // What a pop cut half-way leaves: some of the stashed files already written.
    test::write_file(test_repo.path() / "mine.txt", "my edit\n");
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended " << status;
}

constexpr const char* kRolledBack = "A branch switch to 'topic' was cut off; it was rolled back.";
constexpr const char* kRolledBackWithChanges =
    "A branch switch to 'topic' was cut off; it was rolled back and your uncommitted changes are "
    "back in the working files.";
constexpr const char* kFinishedWithChanges =
    "A branch switch to 'topic' was cut off; it was finished and your uncommitted changes are "
    "back in the working files.";

TEST(CutSwitch, IsRolledBackOrFinishedAndTheChangesComeBack) {
  const struct {
    Cut cut;
    const char* name;
    const char* answer;
  } cases[] = {
      {Cut::after_marker, "after the marker", kRolledBack},
      {Cut::after_stash, "after the stash, before the marker named it", kRolledBackWithChanges},
      {Cut::after_noting, "before the checkout", kRolledBackWithChanges},
      {Cut::half_checkout, "half-way through the checkout", kRolledBackWithChanges},
      {Cut::before_head, "after the checkout, before HEAD moved", kRolledBackWithChanges},
      {Cut::before_pop, "after HEAD moved, before the stash was put back", kFinishedWithChanges},
      {Cut::half_pop, "half-way through putting the stash back", kFinishedWithChanges},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    arrange(repo);
    run_until_killed(repo, c.cut);
    ASSERT_TRUE(std::filesystem::exists(repo.path() / ".git" / kChangeMarkerName));

    auto handle = test::open_lg2(repo);
    auto recovered = recover_cut_change(handle.get());
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(recovered->value_or("<nothing>"), c.answer);
    EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / kChangeMarkerName));
    EXPECT_EQ(repo.git({"stash", "list"}), "");
    EXPECT_EQ(repo.read("mine.txt"), "my edit\n");
    EXPECT_EQ(repo.read("staged.txt"), "staged\n");
    const bool finished = c.cut == Cut::before_pop || c.cut == Cut::half_pop;
    const std::string branch = finished ? "topic" : "main";
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/" + branch);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(repo.read(file_name(i)), branch + " " + std::to_string(i) + "\n");
    }
    if (finished) {
      EXPECT_EQ(repo.read("t.txt"), "only on topic\n");
    } else {
      // Exactly the state before the switch, the staged file staged again.
      EXPECT_EQ(porcelain(repo), " M mine.txt\nA  staged.txt\n");
      auto next = switch_to_branch(handle.get(), "topic");
      ASSERT_TRUE(next) << next.error();
      EXPECT_EQ(repo.read("f0.txt"), "topic 0\n");
      EXPECT_EQ(repo.read("mine.txt"), "my edit\n");
      EXPECT_EQ(repo.git({"stash", "list"}), "");
    }
  }
}

// Without a marker nothing is done, and a garbled marker is dropped.
TEST(CutSwitch, NoMarkerOrAnUnreadableOneChangesNothing) {
  TestRepo repo;
  arrange(repo);
  auto handle = test::open_lg2(repo);
  auto none = recover_cut_change(handle.get());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  test::write_file(repo.path() / ".git" / kChangeMarkerName, "garbage\n");
  auto garbled = recover_cut_change(handle.get());
  ASSERT_TRUE(garbled) << garbled.error();
  EXPECT_FALSE(*garbled);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / kChangeMarkerName));
  EXPECT_EQ(porcelain(repo), " M mine.txt\nA  staged.txt\n");
}

// A marker that is no regular file (a pipe) or is oversized is not read: opening the repository
// goes on at once, nothing is changed, and what stands there is left for the next change's
// marker to replace.
TEST(CutSwitch, AMarkerThatIsAPipeOrOversizedIsNotReadAndChangesNothing) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "oversized");
    TestRepo repo;
    arrange(repo);
    const std::filesystem::path marker = repo.path() / ".git" / kChangeMarkerName;
    if (pipe) {
      ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
    } else {
      test::write_file(marker, "operation switch\n" + std::string(2 * 1024 * 1024, 'x') + "\n");
    }
    auto handle = test::open_lg2(repo);

    auto recovered = std::async(std::launch::async, [&] { return recover_cut_change(handle.get()); });
    if (recovered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "recovery waited on the marker";
      ::close(::open(marker.c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto result = recovered.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(marker)));
    EXPECT_EQ(porcelain(repo), " M mine.txt\nA  staged.txt\n");
  }
}

}  // namespace
}  // namespace vantrel::git
