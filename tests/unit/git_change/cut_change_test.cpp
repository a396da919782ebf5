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
#include "git/change/staging.hpp"
#include "git/change/stash.hpp"
#include "support/log_capture.hpp"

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
  inside_a_file,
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
    if (cut == Cut::inside_a_file) {
      // What a checkout killed inside its writes leaves: a file of the other branch cut short,
      // and one it had only just made.
      test::write_file(test_repo.path() / file_name(kFiles - 1), "topic");
      test::write_file(test_repo.path() / "t.txt", "");
      raise(SIGKILL);
    }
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
      {Cut::inside_a_file, "inside the checkout's write of a file", kRolledBackWithChanges},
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

// What the user does between the crash and the next open, and what recovery must leave alone.
TEST(CutSwitch, RecoveryLeavesWhatWasChangedSinceTheCutAndNamesIt) {
  const struct {
    const char* name;
    Cut cut;
    const char* path;  // written by the user after the crash
    bool stash_kept;
    bool finished;
  } cases[] = {
      {"a file the checkout wrote, edited", Cut::half_checkout, "f3.txt", false, false},
      {"a file of the other branch, edited", Cut::before_head, "f15.txt", false, false},
      {"a new file where the other branch adds one", Cut::after_noting, "t.txt", false, false},
      {"a stashed file, reworked", Cut::after_noting, "mine.txt", true, false},
      {"a stashed file, reworked after HEAD moved", Cut::before_pop, "mine.txt", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    arrange(repo);
    run_until_killed(repo, c.cut);
    repo.write(c.path, "the user's own\n");

    auto handle = test::open_lg2(repo);
    auto recovered = recover_cut_change(handle.get());
    ASSERT_TRUE(recovered) << recovered.error();
    ASSERT_TRUE(*recovered);
    EXPECT_NE((*recovered)->find(c.path), std::string::npos) << **recovered;
    EXPECT_EQ(repo.read(c.path), "the user's own\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / kChangeMarkerName));
    const std::string branch = c.finished ? "topic" : "main";
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/" + branch);
    // Every other file the change wrote is back where HEAD has it.
    for (int i = 0; i < kFiles; ++i) {
      if (file_name(i) == c.path) continue;
      EXPECT_EQ(repo.read(file_name(i)), branch + " " + std::to_string(i) + "\n");
    }
    if (c.stash_kept) {
      EXPECT_NE((*recovered)->find("stash@{0}"), std::string::npos) << **recovered;
      EXPECT_EQ(trimmed(repo.git({"stash", "list", "--format=%s"})), "On main: Vantrel auto-stash");
      EXPECT_EQ(repo.git({"show", "stash@{0}:mine.txt"}), "my edit\n");
    } else {
      EXPECT_EQ(repo.git({"stash", "list"}), "");
      EXPECT_EQ(repo.read("mine.txt"), "my edit\n");
      EXPECT_EQ(repo.read("staged.txt"), "staged\n");
    }
  }
}

// A live change holds its marker: another handle (or program) neither recovers it nor begins a
// change of its own, and says so. Once the holder is gone without a word (killed), the marker
// is one to recover.
TEST(CutSwitch, AChangeUnderWayIsNeverTakenForACutOne) {
  TestRepo repo;
  arrange(repo);
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto handle = test::open_lg2(repo);
    auto change = ChangeInProgress::begin(handle.get(), "switch", "topic");
    if (!change) _exit(1);
    git_oid topic;
    if (git_reference_name_to_id(&topic, handle.get(), "refs/heads/topic") != 0) _exit(1);
    if (!change->note_target(topic)) _exit(1);
    checkout_topic(handle.get(), kFiles / 2);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) _exit(1);
    (void)::read(hold[0], &byte, 1);  // until the parent has looked
    raise(SIGKILL);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  auto handle = test::open_lg2(repo);
  auto recovered = recover_cut_change(handle.get());
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(), kChangeUnderWay);
  auto switched = switch_to_branch(handle.get(), "topic");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), kChangeUnderWay);
  EXPECT_EQ(repo.read("f0.txt"), "topic 0\n") << "the live change's files were rolled back";
  EXPECT_TRUE(std::filesystem::exists(repo.path() / ".git" / kChangeMarkerName));

  ASSERT_EQ(::write(hold[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
  auto after_kill = recover_cut_change(handle.get());
  ASSERT_TRUE(after_kill) << after_kill.error();
  EXPECT_EQ(after_kill->value_or("<nothing>"), kRolledBack);
  EXPECT_EQ(repo.read("f0.txt"), "main 0\n");
}

// A marker whose change HEAD no longer reflects (hand-made, stale, or from an older program
// that did not record HEAD's branch): nothing is rolled back, and no auto-stash is popped.
TEST(CutSwitch, AStaleMarkerRollsNothingBackAndPopsNoStash) {
  TestRepo repo;
  arrange(repo);
  const std::string start = trimmed(repo.git({"rev-parse", "HEAD"}));
  // Since then: a commit, and an auto-stash a later sync kept.
  repo.write("f1.txt", "committed since\n");
  repo.git({"commit", "-q", "-am", "since"});
  repo.write("f2.txt", "kept by a later sync\n");
  {
    auto handle = test::open_lg2(repo);
    ASSERT_TRUE(auto_stash(handle.get()).value_or(false));
  }
  repo.write("f4.txt", "edited now\n");
  test::write_file(repo.path() / ".git" / kChangeMarkerName,
                   "operation switch\nbranch topic\nfrom " + start + "\n");

  auto handle = test::open_lg2(repo);
  auto recovered = recover_cut_change(handle.get());
  ASSERT_TRUE(recovered) << recovered.error();
  ASSERT_TRUE(*recovered);
  EXPECT_NE((*recovered)->find("nothing was rolled back"), std::string::npos) << **recovered;
  EXPECT_EQ(trimmed(repo.git({"stash", "list", "--format=%s"})), "On main: Vantrel auto-stash");
  EXPECT_EQ(repo.read("f2.txt"), "main 2\n");
  EXPECT_EQ(repo.read("f4.txt"), "edited now\n");
  EXPECT_EQ(repo.read("f1.txt"), "committed since\n");
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / kChangeMarkerName));
}

// The marker names HEAD's branch, so a change cut after HEAD reached its end is told from one
// that never got there.
TEST(CutSwitch, TheMarkerRecordsHeadsBranch) {
  TestRepo repo;
  arrange(repo);
  auto handle = test::open_lg2(repo);
  auto change = ChangeInProgress::begin(handle.get(), "switch", "topic");
  ASSERT_TRUE(change) << change.error();
  const std::string text = test::read_file(repo.path() / ".git" / kChangeMarkerName);
  EXPECT_NE(text.find("\nfrom_ref refs/heads/main\n"), std::string::npos) << text;
}

// A sync cut after it committed its merge leaves MERGE_HEAD behind: the recovery clears it, so
// that the next sync does not take it for an open merge and commit a second one.
TEST(CutSync, AfterItsMergeCommitLeavesNoMergeState) {
  TestRepo repo;
  arrange(repo);
  repo.git({"stash", "-q", "-u"});
  repo.git({"stash", "drop", "-q"});
  const std::string start = trimmed(repo.git({"rev-parse", "HEAD"}));
  repo.git({"checkout", "-q", "-b", "incoming", "topic~1"});
  repo.write("incoming.txt", "from the server\n");
  repo.commit_all("incoming");
  const std::string incoming = trimmed(repo.git({"rev-parse", "HEAD"}));
  repo.git({"checkout", "-q", "main"});
  test::write_file(repo.path() / ".git" / kChangeMarkerName,
                   "operation sync\nbranch main\nfrom_ref refs/heads/main\nfrom " + start +
                       "\nto " + incoming + "\n");
  repo.git({"merge", "-q", "--no-ff", "-m", "Merge remote-tracking branch 'origin/main'",
            "incoming"});
  test::write_file(repo.path() / ".git" / "MERGE_HEAD", incoming + "\n");

  auto handle = test::open_lg2(repo);
  auto recovered = recover_cut_change(handle.get());
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->value_or("<nothing>"), "A sync of 'main' was cut off; it was finished.");
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(git_repository_state(handle.get()), GIT_REPOSITORY_STATE_NONE);
}

// A folder or a link where the marker goes is moved aside by the next change, with a log line,
// rather than refusing every change from then on.
TEST(CutSwitch, AMarkerThatIsAFolderOrALinkIsMovedAsideByTheNextChange) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "folder" : "link");
    TestRepo repo;
    arrange(repo);
    const std::filesystem::path marker = repo.path() / ".git" / kChangeMarkerName;
    const std::filesystem::path elsewhere = repo.path() / ".git" / "elsewhere";
    test::write_file(elsewhere, "not to be written\n");
    if (folder) {
      std::filesystem::create_directory(marker);
    } else {
      std::filesystem::create_symlink(elsewhere, marker);
    }
    test::LogCapture logs;
    auto handle = test::open_lg2(repo);
    auto switched = switch_to_branch(handle.get(), "topic");
    ASSERT_TRUE(switched) << switched.error();
    EXPECT_EQ(repo.read("f0.txt"), "topic 0\n");
    EXPECT_TRUE(logs.contains("moved aside to")) << logs.text();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(marker)));
    EXPECT_EQ(test::read_file(elsewhere), "not to be written\n");
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git")) {
      aside += entry.path().filename().string().starts_with("vantrel-change.aside-");
    }
    EXPECT_EQ(aside, 1);
  }
}

// A switch of one program and the staging of another never overlap: whichever comes second is
// refused as under way before it has changed anything, and goes through once the first ended.
TEST(CutSwitch, AStageOfAnotherProgramAndASwitchNeverOverlap) {
  for (const bool switch_first : {true, false}) {
    SCOPED_TRACE(switch_first ? "a switch under way, then a stage" : "a stage under way, then a switch");
    TestRepo repo;
    arrange(repo);
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto handle = test::open_lg2(repo);
      // What the first program holds while its change runs.
      auto change = switch_first ? std::optional(ChangeInProgress::begin(handle.get(), "switch", "topic"))
                                 : std::nullopt;
      auto staging = switch_first ? std::nullopt : std::optional(ChangeGuard::shared(handle.get()));
      if ((change && !*change) || (staging && !*staging)) _exit(1);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) _exit(1);
      (void)::read(hold[0], &byte, 1);
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto handle = test::open_lg2(repo);
    const std::string before = porcelain(repo);
    if (switch_first) {
      auto staged = stage_paths(handle.get(), {"mine.txt"});
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error(), kChangeUnderWay);
    } else {
      auto switched = switch_to_branch(handle.get(), "topic");
      ASSERT_FALSE(switched);
      EXPECT_EQ(switched.error(), kChangeUnderWay);
      EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / kChangeMarkerName));
    }
    EXPECT_EQ(porcelain(repo), before);
    EXPECT_EQ(repo.git({"stash", "list"}), "");

    ASSERT_EQ(::write(hold[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
    if (switch_first) {
      ASSERT_TRUE(recover_cut_change(handle.get()));  // the marker the child left
      ASSERT_TRUE(stage_paths(handle.get(), {"mine.txt"}));
      EXPECT_EQ(porcelain(repo), "M  mine.txt\nA  staged.txt\n");
    } else {
      ASSERT_TRUE(switch_to_branch(handle.get(), "topic"));
      EXPECT_EQ(repo.read("f0.txt"), "topic 0\n");
    }
  }
}

}  // namespace
}  // namespace vantrel::git
