/*
 * Drives the commands that open, clone, change and close a repository, through a host and against
 * real repositories in temporary folders. An opening or clone sets the current path, starts a
 * watcher and adds to the recent list, and the tests check these effects together, since a refused
 * call must leave them as they were. Several tests reach past the commands into `host.state()` to
 * set up what no command would allow, such as a current path that does not exist. Others put a
 * change marker into `.git` to act out a switch that was cut off or is still running.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <functional>
#include <sstream>

#include "config/config_file.hpp"
#include "git/change/cut_change.hpp"
#include "host_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vantrel::commands {
namespace {
using namespace std::chrono_literals;
using vantrel::test::TestRepo;

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }
std::string path_args(const std::string& path) { return R"({"path":)" + quoted(path) + "}"; }

class RepositoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel::test::isolate_environment();
    // The recent list is kept between runs in this file, so without the removal one test would see
    // the repositories of another. Removing a file that is not there is no error.
    std::filesystem::remove(config::config_file_path());
  }
  test::Host host;
};

TEST_F(RepositoryCommands, EveryRepositoryCommandNeedsAnOpenRepository) {
  // The arguments are complete for each command, so the lack of an open repository is the one
  // thing left to refuse.
  const std::pair<const char*, const char*> calls[] = {
      {"get_repo_status", "{}"},        {"get_branches", "{}"},
      {"switch_branch", R"({"name":"x"})"}, {"create_branch", R"({"name":"x"})"},
      {"sync_repo", "{}"},              {"add_remote", R"({"url":"u"})"},
      {"fetch_remote", "{}"},           {"push_changes", "{}"},
      {"stage_files", R"({"paths":[]})"}, {"unstage_files", R"({"paths":[]})"},
      {"discard_files", R"({"paths":[]})"}, {"commit_changes", R"({"message":"m"})"},
      {"uncommit", "{}"},               {"undo_last_action", "{}"},
      {"get_conflicts", "{}"},          {"resolve_conflict", R"({"filePath":"a"})"},
      {"resolve_all_conflicts", "{}"},  {"reconcile_working_dir", "{}"},
      {"create_safety_snapshot", "{}"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(host.error(name, args), "No repository is open. Please open a repository first.")
        << name;
  }
}

TEST_F(RepositoryCommands, ArgumentsAreReadInOrderBeforeAnyWork) {
  // The two clone cases show the order: with both keys missing the error names `url`, and with
  // `url` given it names `dest`. For `stage_files` one wrong element spoils the whole list, and
  // the error is reported under `paths`.
  struct Case {
    const char* name;
    const char* args;
    const char* key;
    const char* reason;
  } cases[] = {
      {"open_repository", "{}", "path", "command open_repository missing required key path"},
      {"open_repository", R"({"path":7})", "path", "invalid type: integer `7`, expected a string"},
      {"clone_repository", R"({"url":"u"})", "dest", "command clone_repository missing required key dest"},
      {"clone_repository", "{}", "url", "command clone_repository missing required key url"},
      {"commit_changes", R"({"msg":"x"})", "message", "command commit_changes missing required key message"},
      {"stage_files", R"({"paths":["a",1]})", "paths", "invalid type: integer `1`, expected a string"},
      {"switch_branch", "{}", "name", "command switch_branch missing required key name"},
  };
  // Makes a folder that does not exist current. A command that touched the repository before
  // reading its arguments would then fail with an opening error, not with the one expected.
  ASSERT_TRUE(host.state().set_repo_path("/nowhere"));
  for (const auto& c : cases) {
    EXPECT_EQ(host.error(c.name, c.args), std::string("invalid args `") + c.key + "` for command `" +
                                         c.name + "`: " + c.reason);
  }
  // The refused open and clone calls have not replaced the current path.
  EXPECT_EQ(host.state().current_repo_path().value(), "/nowhere");
}

TEST_F(RepositoryCommands, OpeningMakesTheRepositoryCurrentWatchedAndRecent) {
  TestRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  std::ostringstream captured;
  // The sink writes into the local `captured`, so it has to be taken out again before that stream
  // goes out of scope.
  log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  // With no remote to compare with, the single commit counts as one ahead.
  EXPECT_EQ(host.ok("open_repository", path_args(repo.path_string())),
            R"({"branch":"main","files":[],"ahead":1,"behind":0,"has_conflicts":false,)"
            R"("is_clean":true,"has_remote":false})");
  log::install_sinks({});
  EXPECT_NE(captured.str().find("[app_lib::commands][INFO] open_repository: " + repo.path_string()),
            std::string::npos);
  EXPECT_EQ(host.ok("get_current_repo_path"), quoted(repo.path_string()));
  EXPECT_EQ(host.ok("get_recent_repos"), "[" + quoted(repo.path_string()) + "]");

  repo.write("b.txt", "two\n");
  // The write follows the opening with no pause, so the watcher must already be running when
  // `open_repository` answers. The wait ends at the first event or after three seconds.
  ASSERT_EQ(host.events.wait_for(1, 3s), 1u);
  const auto status = nlohmann::json::parse(host.ok("get_repo_status"));
  EXPECT_EQ(status["files"][0]["path"], "b.txt");
  EXPECT_EQ(status["files"][0]["status"], "untracked");

  host.ok("stage_files", R"({"paths":["b.txt"]})");
  const auto id = nlohmann::json::parse(host.ok("commit_changes", R"({"message":"second"})"));
  // The commit command answers with the id of the new commit, which must be what HEAD now names.
  EXPECT_EQ(id.get<std::string>(), repo.rev());
  EXPECT_EQ(host.ok("close_repository"), "null");
  EXPECT_EQ(host.ok("get_current_repo_path"), "null");
  EXPECT_FALSE(host.state().has_watcher());
}

TEST_F(RepositoryCommands, AFailedOpenKeepsTheEarlierRepositoryCurrent) {
  TestRepo repo;
  host.ok("open_repository", path_args(repo.path_string()));
  vantrel::test::TempDir blocked;
  vantrel::test::write_file(blocked / "file", "x");  // a file where a folder must go
  const auto failure = host.error("open_repository", path_args((blocked / "file" / "sub").string()));
  EXPECT_EQ(failure.rfind("Failed to initialize repository: ", 0), 0u) << failure;
  EXPECT_EQ(host.ok("get_current_repo_path"), quoted(repo.path_string()));
  // The earlier watcher must survive as well. If it were dropped before the new opening had
  // succeeded, the path would stay current but its changes would go unnoticed.
  EXPECT_TRUE(host.state().has_watcher());
}

TEST_F(RepositoryCommands, ARelativePathIsRefusedAndNothingIsCreated) {
  TestRepo repo;
  host.ok("open_repository", path_args(repo.path_string()));
  vantrel::test::TempDir start;
  vantrel::test::write_file(start / "a.txt", "x");
  std::filesystem::create_directory(start / "sub");
  // The working directory belongs to the whole process, so it is kept here and put back before the
  // temporary folder goes.
  const auto before = std::filesystem::current_path();
  // From here the relative names would really resolve: `a.txt` to a file, `sub` to a folder, and
  // `new/folder` to a place that could be created. A refusal is then due to the form of the path
  // and not to a failed lookup.
  std::filesystem::current_path(start.path());
  for (const std::string relative : {".", "..", "a.txt", "sub/..", "sub", "", "new/folder"}) {
    EXPECT_EQ(host.error("open_repository", path_args(relative)),
              "Cannot open '" + relative +
                  "': the path is relative. Choose the folder by its full path.");
  }
  std::filesystem::current_path(before);
  // Opening a plain folder can initialize a repository in it, so a stray `.git` or `new` would
  // show that work began before the refusal.
  EXPECT_FALSE(std::filesystem::exists(start / ".git"));
  EXPECT_FALSE(std::filesystem::exists(start / "sub" / ".git"));
  EXPECT_FALSE(std::filesystem::exists(start / "new"));
  EXPECT_EQ(host.ok("get_current_repo_path"), quoted(repo.path_string()));
}

TEST_F(RepositoryCommands, APathHoldingANulIsRefusedBeforeAnythingStarts) {
  TestRepo repo;
  std::filesystem::create_directories(repo.path() / "sub" / "deeper");
  const std::string shown = repo.path_string();
  // The length is given because a string built from the bare literal would end at the NUL. The
  // part before it is a real repository, so code that stops at the NUL would act on that
  // repository and seem to succeed.
  const std::string cut = shown + std::string("\0", 1) + "x";
  std::vector<std::string> watched;
  // Wraps the real starter to note each path that gets this far. It captures `watched` by
  // reference, so the list must outlive the calls made through the host.
  host.state().watcher_starter() = [&watched](const std::string& path, const AppHandle& app)
      -> Result<std::unique_ptr<WorkingTreeWatcher>> {
    watched.push_back(path);
    if (path.find('\0') != std::string::npos) return fail("not started here");
    return start_watcher(path, app);
  };
  // The error shows the path up to the NUL, not the bytes after it.
  const std::string refusal = "Invalid path '" + shown + "': it contains a NUL character";
  const std::pair<const char*, std::string> calls[] = {
      {"open_repository", path_args(cut)},
      {"pin_repo", path_args(cut)},
      {"unpin_repo", path_args(cut)},
      {"remove_recent_repo", path_args(cut)},
      {"get_repo_deploy_target", R"({"repoPath":)" + quoted(cut) + "}"},
      {"set_repo_deploy_target", R"({"repoPath":)" + quoted(cut) + R"(,"targetId":"t"})"},
      {"clone_repository", R"({"url":)" + quoted(shown) + R"(,"dest":)" + quoted(cut) + "}"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(host.error(name, args), refusal) << name;
  EXPECT_TRUE(watched.empty());
  EXPECT_EQ(host.ok("get_current_repo_path"), "null");
  // Pins, recent entries and deploy targets live in the config file. Since it was removed in
  // `SetUp`, its absence proves that none of the refused calls saved anything.
  EXPECT_FALSE(std::filesystem::exists(config::config_file_path()));

  // Refused also while a repository is open, before its target is looked up.
  host.ok("open_repository", path_args(shown));
  EXPECT_EQ(watched, std::vector<std::string>{shown});
  EXPECT_EQ(host.error("deploy_files", R"({"targetId":"t","filePaths":["a",)" + quoted(cut) + "]}"),
            refusal);
  EXPECT_EQ(host.error("open_repository", path_args(cut)), refusal);
  // Still the one start from the good opening: the refused one neither began a new watcher nor
  // restarted the old.
  EXPECT_EQ(watched.size(), 1u);
  EXPECT_EQ(host.ok("get_recent_repos"), "[" + quoted(shown) + "]");
}

TEST_F(RepositoryCommands, CloneIntoARelativeFolderIsRefusedAndNothingIsCreated) {
  // A server that can really be cloned, so the destination is the only reason left to refuse.
  vantrel::test::BareRepo server;
  vantrel::test::TempDir start;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(start.path());
  for (const std::string relative : {"rel/x", "x", "", ".", "./y"}) {
    EXPECT_EQ(host.error("clone_repository",
                         R"({"url":)" + quoted(server.url()) + R"(,"dest":)" + quoted(relative) + "}"),
              "Cannot clone into '" + relative +
                  "': the path is relative. Choose the folder by its full path.");
  }
  std::filesystem::current_path(before);
  // Checked once for all five destinations; a leftover `rel`, `x` or `y` would show here.
  EXPECT_TRUE(std::filesystem::is_empty(start.path()));
  EXPECT_EQ(host.ok("get_recent_repos"), "[]");
  EXPECT_EQ(host.ok("get_current_repo_path"), "null");
}

TEST_F(RepositoryCommands, TwoStatusReadsAtOnceAreBothAnswered) {
  TestRepo repo;
  repo.write("a.txt", "x");
  host.ok("open_repository", path_args(repo.path_string()));
  auto first = host.start("get_repo_status");
  // Started before the first answer is collected, so the two reads may overlap, and neither may be
  // dropped or answered differently because of the other.
  auto second = host.start("get_repo_status");
  const auto a = first.get(), b = second.get();
  EXPECT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.body, b.body);
}

TEST_F(RepositoryCommands, AStatusRightAfterAChangeSeesItWithoutWaitingForTheWatcher) {
  TestRepo repo;
  for (const char* file : {"a/one", "a/deep/two", "b/three", "top"}) repo.write(file, "x\n");
  repo.commit_all("first");
  host.ok("open_repository", path_args(repo.path_string()));
  host.ok("get_repo_status");  // the answer the next ones build on

  // Each change is read back at once, before any debounced event could have gone out.
  const std::function<void()> changes[] = {
      [&] { repo.write("a/deep/two", "y\n"); },
      [&] { repo.write("b/new/file", "n\n"); },
      [&] { repo.remove("a/one"); },
      [&] { repo.write("top", "y\n"); },
      [&] { repo.write("a/deep/two", "x\n"); },
      [&] { std::filesystem::remove_all(repo.path() / "b/new"); },
  };
  // The changes pile up, so each answer must also carry the earlier ones. The fifth puts back the
  // committed text of `a/deep/two`, which must leave the list again, and the last deletes the
  // folder made by the second.
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    changes[i]();
    const auto status = nlohmann::json::parse(host.ok("get_repo_status"));
    test::Host fresh;  // keeps nothing yet: it reads afresh
    fresh.ok("open_repository", path_args(repo.path_string()));
    // The fresh host is the reference: whatever the long-lived host reuses from earlier answers,
    // its result must equal a reading from nothing.
    EXPECT_EQ(status, nlohmann::json::parse(fresh.ok("get_repo_status"))) << "change " << i;
  }
}

TEST_F(RepositoryCommands, ADeletedFolderGivesTheOpenError) {
  auto repo = std::make_unique<TestRepo>();
  host.ok("open_repository", path_args(repo->path_string()));
  host.ok("close_repository");
  // Makes the path current again without an opening. The folder is deleted next, so the commands
  // meet a current repository that has gone, and the error must come from their own attempt to
  // open it.
  ASSERT_TRUE(host.state().set_repo_path(repo->path_string()));
  repo.reset();
  for (const char* name : {"get_repo_status", "get_branches"}) {
    const auto text = host.error(name);
    EXPECT_EQ(text.rfind("Failed to open repository: ", 0), 0u) << name << ": " << text;
  }
}

// A path far longer than the system takes, of tens of thousands of names: the search for the
// nearest folder that exists goes up the path once, not once per name.
TEST_F(RepositoryCommands, AVeryLongPathIsAnsweredAtOnce) {
  vantrel::test::TempDir base;
  std::string path = base.path().string();
  // Each round adds two bytes, so 35,000 rounds give 70,000 on top of the base path, far beyond
  // the 4096 that Linux accepts.
  for (int i = 0; i < 35'000; ++i) path += "/d";
  ASSERT_GT(path.size(), 70'000u);
  const auto started = std::chrono::steady_clock::now();
  const auto reply = host.call("open_repository", path_args(path));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(reply.ok);
  // The reply may repeat the path, so a failure prints only its first 200 characters.
  EXPECT_EQ(reply.body.rfind("Failed to initialize repository: ", 0), 0u) << reply.body.substr(0, 200);
  // Quadratic, it took tens of seconds; linear, a few milliseconds. The bound is for a loaded machine.
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // Not even the first `d` was created on the way to the failure.
  EXPECT_TRUE(std::filesystem::is_empty(base.path()));
}

TEST_F(RepositoryCommands, AddRemoteCreatesOriginThenRepointsIt) {
  TestRepo repo;
  host.ok("open_repository", path_args(repo.path_string()));
  EXPECT_EQ(host.ok("add_remote", R"({"url":"https://example.test/one.git"})"), "null");
  // By now `origin` exists. Adding it a second time would be an error in git itself, but the
  // command must succeed and change the address.
  EXPECT_EQ(host.ok("add_remote", R"({"url":"https://example.test/two.git"})"), "null");
  EXPECT_EQ(repo.git({"remote", "get-url", "origin"}), "https://example.test/two.git\n");
}

TEST_F(RepositoryCommands, CloneMakesTheDestinationCurrentExactlyAsSent) {
  vantrel::test::BareRepo server;
  TestRepo source;
  source.write("a.txt", "x\n");
  source.commit_all("first");
  // Gives the server a `main` branch, so the clone has a commit to check out and a remote branch
  // to track.
  source.git({"push", "-q", server.url(), "main"});
  vantrel::test::TempDir parent;
  // The doubled slash must come back unchanged in the current path and the recent list, so a
  // caller can match them with the text it sent. `nested` does not exist yet and has to be created
  // by the clone.
  const std::string dest = parent.path().string() + "//nested/clone";
  const auto status = nlohmann::json::parse(host.ok(
      "clone_repository", R"({"url":)" + quoted(server.url()) + R"(,"dest":)" + quoted(dest) + "}"));
  EXPECT_EQ(status["branch"], "main");
  EXPECT_EQ(status["has_remote"], true);
  EXPECT_EQ(host.ok("get_current_repo_path"), quoted(dest));
  EXPECT_EQ(nlohmann::json::parse(host.ok("get_recent_repos"))[0], dest);
  EXPECT_TRUE(host.state().has_watcher());
  // One commit on one branch gives two entries: the local `main` and the remote's copy of it.
  EXPECT_EQ(nlohmann::json::parse(host.ok("get_branches")).size(), 2u);
}

TEST_F(RepositoryCommands, CloneRefusesANulBeforeWritingAnything) {
  vantrel::test::BareRepo server;
  vantrel::test::TempDir parent;
  // Unlike in the opening test, `cut` here is the part before the NUL. It is a usable destination,
  // so a clone that ignored the rest would create `new`.
  const std::string cut = (parent.path() / "new/clone").string();
  struct Case {
    std::string url;
    std::string dest;
    std::string error;
  } cases[] = {
      {server.url(), cut + std::string("\0", 1) + "-elsewhere",
       "Invalid path '" + cut + "': it contains a NUL character"},
      {server.url() + std::string("\0", 1) + "-other", cut,
       "data contained a nul byte that could not be represented as a string"},
  };
  // The first case has the NUL in the destination and the second in the address, and each has its
  // own error text. Both addresses are valid up to the NUL, so a shortened one would clone without
  // complaint.
  for (const auto& c : cases) {
    EXPECT_EQ(host.error("clone_repository",
                         R"({"url":)" + quoted(c.url) + R"(,"dest":)" + quoted(c.dest) + "}"),
              c.error);
    // Inside the loop, so that a folder left behind is blamed on the case that made it.
    EXPECT_FALSE(std::filesystem::exists(parent.path() / "new"));
  }
  EXPECT_EQ(host.ok("get_current_repo_path"), "null");
}

// A switch to topic cut after it wrote a.txt; the user wrote t.txt (which topic adds) since.
// The opening rolls the switch back, leaves t.txt, and says both in its answer; later openings
// have nothing to say, and a change called right after a recovery is answered with the recovery.
TEST_F(RepositoryCommands, TheOpeningSaysWhatTheRecoveryOfACutSwitchDidAndLeft) {
  TestRepo repo;
  repo.write("a.txt", "main\n");
  const std::string start = repo.commit_all("main");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("a.txt", "topic\n");
  repo.write("t.txt", "topic adds\n");
  const std::string topic = repo.commit_all("topic");
  // Back on `main`, because the switch is cut before HEAD moves: the files are already those of
  // topic while HEAD still names `start`.
  repo.git({"checkout", "-q", "main"});
  // The marker records the operation, its branch and the commits on both sides. Recovery needs
  // both ids to tell a file the switch wrote from one somebody else changed.
  const std::string marker = "operation switch\nbranch topic\nfrom_ref refs/heads/main\nfrom " +
                             start + "\nto " + topic + "\n";
  // `a.txt` gets topic's exact text, so it counts as written by the switch and may be rolled back.
  // `t.txt` differs from topic's version and is absent from HEAD, so it matches neither side and
  // must be left alone.
  auto cut = [&] {
    vantrel::test::write_file(repo.path() / ".git" / git::kChangeMarkerName, marker);
    repo.write("a.txt", "topic\n");
    repo.write("t.txt", "the user's own\n");
  };
  cut();

  const auto opened = nlohmann::json::parse(host.ok("open_repository", path_args(repo.path_string())));
  // `value` gives an empty string if the member is missing, so a lost message fails the comparison
  // instead of throwing.
  EXPECT_EQ(opened.value("recovered", ""),
            "A branch switch to 'topic' was cut off; it was rolled back. Files that hold neither "
            "HEAD's version nor what the cut change wrote were left as they are: t.txt.");
  EXPECT_EQ(repo.read("a.txt"), "main\n");
  EXPECT_EQ(repo.read("t.txt"), "the user's own\n");
  // The first opening has dealt with the marker, so the same call now has nothing to report.
  EXPECT_FALSE(nlohmann::json::parse(host.ok("open_repository", path_args(repo.path_string())))
                   .contains("recovered"));

  cut();
  // The repository is already open, so the recovery happens inside the change command. That
  // command must stop after it and return the message as an error, because the caller chose its
  // change while looking at the files of before the rollback.
  EXPECT_EQ(host.error("stage_files", R"({"paths":[]})"),
            "A branch switch to 'topic' was cut off; it was rolled back. Files that hold neither "
            "HEAD's version nor what the cut change wrote were left as they are: t.txt. Nothing "
            "else was done; try again.");
  // The index matches HEAD again, with nothing of topic left staged.
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
}

// While another program's switch or sync holds its marker, every change (the opening too, which
// may rewrite the index) is refused with a text that says so, and nothing is rolled back.
TEST_F(RepositoryCommands, AChangeAnotherProgramHasUnderWayRefusesEveryChange) {
  TestRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  // Opened before the marker exists, so the calls below meet an open repository and are refused
  // for the marker alone.
  ASSERT_NE(host.ok("open_repository", path_args(repo.path_string())), "");
  repo.write("a.txt", "two\n");
  // A handle of its own, separate from the host's, plays the other program. `change` is declared
  // after it and so is destroyed first, while the handle it was begun on still exists.
  auto other = vantrel::test::open_test_repository(repo.path());
  // Kept in a variable that lives past the loop, so the change is still under way during all four
  // calls.
  auto change = git::ChangeInProgress::begin(other.get(), "switch", "main");
  ASSERT_TRUE(change) << change.error();
  const std::pair<const char*, std::string> calls[] = {
      {"stage_files", R"({"paths":[]})"},
      {"switch_branch", R"({"name":"main"})"},
      {"sync_repo", "{}"},
      {"open_repository", path_args(repo.path_string())},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(host.error(name, args), git::kChangeUnderWay) << name;
  }
  // The uncommitted edit tells the two outcomes apart: a rollback to HEAD would have brought back
  // "one".
  EXPECT_EQ(repo.read("a.txt"), "two\n");
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
}

}  // namespace
}  // namespace vantrel::commands
