// The repository engine's remote operations carried by the program's own SSH transport from
// start to end: clone, fetch, push with its verification, and sync, with the system git
// replaced by one that fails so that nothing falls back to it.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "git/remote/clone_fetch.hpp"
#include "git/remote/push.hpp"
#include "git/remote/sync.hpp"
#include "integration/remote/remote_fixture.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh_test_support.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Runs one engine step with a system git that only fails, so nothing can fall back to it.
template <class Step>
auto without_system_git(Step step) {
  vantrel::test::FakeGit system_git("exit 1\n");
  auto result = step();
  EXPECT_FALSE(system_git.ran()) << "a step fell back to the system git";
  return result;
}

TEST(EngineOverSsh, ClonesFetchesPushesAndSyncs) {
  vantrel::test::isolate_environment();
  register_transport();
  vantrel::test::SshServer server;
  vantrel::test::ServerAndClone origin;
  fs::remove_all(ssh_dir());
  fs::create_directories(ssh_dir());
  fs::copy_file(server.client_key(), ssh_dir() / "id_ed25519");
  vantrel::test::TempDir local;
  const fs::path clone_path = local / "clone";

  auto cloned = without_system_git([&] {
    return git::clone_repo(server.url(origin.server.path()), clone_path, git::RemoteSettings{});
  });
  ASSERT_TRUE(cloned) << cloned.error();
  vantrel::test::run_git(clone_path, {"config", "user.name", "Local"});
  vantrel::test::run_git(clone_path, {"config", "user.email", "local@example.test"});
  auto repo = vantrel::test::open_repository(clone_path);

  const std::string moved = origin.push_from_elsewhere("b.txt", "b\n");
  auto fetched =
      without_system_git([&] { return git::fetch_origin(repo.get(), git::RemoteSettings{}); });
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(vantrel::test::run_git(clone_path, {"rev-parse", "refs/remotes/origin/main"}),
            moved + "\n");

  vantrel::test::run_git(clone_path, {"merge", "-q", "--ff-only", "origin/main"});
  vantrel::test::write_file(clone_path / "c.txt", "c\n");
  vantrel::test::run_git(clone_path, {"add", "c.txt"});
  vantrel::test::run_git(clone_path, {"commit", "-q", "-m", "c"});
  auto pushed =
      without_system_git([&] { return git::push_branch(repo.get(), git::RemoteSettings{}); });
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(origin.server.git({"rev-parse", "main"}),
            vantrel::test::run_git(clone_path, {"rev-parse", "HEAD"}));

  origin.push_from_elsewhere("d.txt", "d\n");
  vantrel::test::write_file(clone_path / "e.txt", "e\n");
  vantrel::test::run_git(clone_path, {"add", "e.txt"});
  vantrel::test::run_git(clone_path, {"commit", "-q", "-m", "e"});
  auto synced =
      without_system_git([&] { return git::sync_with_remote(repo.get(), git::RemoteSettings{}); });
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_TRUE(synced->success) << synced->message;
  EXPECT_TRUE(synced->pulled);
  EXPECT_TRUE(synced->pushed);
  EXPECT_EQ(origin.server.git({"rev-parse", "main"}),
            vantrel::test::run_git(clone_path, {"rev-parse", "HEAD"}));
  EXPECT_EQ(vantrel::test::read_file(clone_path / "d.txt"), "d\n");
}

// The server's programs that a sync starts, one per connection, read from a log that the key's
// forced command writes before it runs what the client asked for. The push and its check each
// connect after the fetch, whatever the fetch's connection listed.
TEST(EngineOverSsh, ASyncPushesAndChecksOnConnectionsOpenedAfterItsFetch) {
  vantrel::test::isolate_environment();
  register_transport();
  vantrel::test::SshServer server;
  vantrel::test::TempDir keys;
  const fs::path sessions = keys / "sessions.log";
  make_key(keys / "forced");
  server.authorize("command=\"echo ${SSH_ORIGINAL_COMMAND%% *} >> " + sessions.string() +
                   "; eval \\\"$SSH_ORIGINAL_COMMAND\\\"\" " + public_line(keys / "forced"));
  fs::remove_all(ssh_dir());
  fs::create_directories(ssh_dir());
  fs::copy_file(keys / "forced", ssh_dir() / "id_ed25519");

  struct Case {
    std::string label;
    std::function<void(vantrel::test::ServerAndClone&)> arrange;
    bool pulled;
  };
  const std::vector<Case> cases = {
      {"up to date", [](auto&) {}, false},
      {"the server moved: a fast-forward",
       [](auto& origin) { origin.push_from_elsewhere("b.txt", "b\n"); }, true},
      {"a local commit to send",
       [](auto& origin) {
         origin.local.write("c.txt", "c\n");
         origin.local.commit_all("c");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vantrel::test::ServerAndClone origin;
    origin.local.git({"remote", "set-url", "origin", server.url(origin.server.path())});
    c.arrange(origin);
    fs::remove(sessions);
    auto repo = vantrel::test::open_repository(origin.local.path());
    auto synced = without_system_git(
        [&] { return git::sync_with_remote(repo.get(), git::RemoteSettings{}); });
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_TRUE(synced->success) << synced->message;
    EXPECT_TRUE(synced->pushed);
    EXPECT_EQ(synced->pulled, c.pulled);
    EXPECT_EQ(origin.server.git({"rev-parse", "main"}), origin.local.git({"rev-parse", "HEAD"}));
    EXPECT_EQ(origin.local.git({"rev-parse", "refs/remotes/origin/main"}),
              origin.local.git({"rev-parse", "HEAD"}));
    EXPECT_EQ(vantrel::test::read_file(sessions),
              "git-upload-pack\ngit-receive-pack\ngit-upload-pack\n");
  }
}

// A commit made on another clone and kept on the server under refs/keep/next, main left where
// it was: after main's commit, or (`rewritten`) in place of it, as a forced push leaves it.
std::string commit_kept_on_server(const vantrel::test::ServerAndClone& origin, bool rewritten) {
  vantrel::test::TempDir other;
  vantrel::test::run_git(other.path(), {"clone", "-q", origin.server.url(), "w"});
  const fs::path work = other.path() / "w";
  vantrel::test::run_git(work, {"config", "user.name", "Other"});
  vantrel::test::run_git(work, {"config", "user.email", "other@example.test"});
  vantrel::test::write_file(work / "other.txt", "from elsewhere\n");
  vantrel::test::run_git(work, {"add", "-A"});
  if (rewritten) {
    vantrel::test::run_git(work, {"commit", "-q", "--amend", "-m", "rewritten"});
  } else {
    vantrel::test::run_git(work, {"commit", "-q", "-m", "from elsewhere"});
  }
  vantrel::test::run_git(work, {"push", "-q", "origin", "HEAD:refs/keep/next"});
  return vantrel::test::run_git(work, {"rev-parse", "HEAD"}).substr(0, 40);
}

// Someone pushes or forces main on the server right after the sync's fetch was served (the
// server's session moves it once its git-upload-pack has ended, and holds every later session
// until then). The sync must not answer that it pushed: its push and check meet the moved
// branch, and the server keeps the other commit.
TEST(EngineOverSsh, ABranchMovedOnTheServerAfterTheFetchIsNeverReportedAsSynced) {
  vantrel::test::isolate_environment();
  register_transport();
  vantrel::test::SshServer server;
  vantrel::test::TempDir keys;
  const fs::path move_once = keys / "move-once";
  vantrel::test::write_file(
      keys / "session.sh",
      "prog=${SSH_ORIGINAL_COMMAND%% *}\n"
      "exec 9>>'" + (keys / "sessions.lock").string() + "'\n"
      "flock 9\n"
      "eval \"$SSH_ORIGINAL_COMMAND\"\n"
      "code=$?\n"
      "if [ \"$prog\" = git-upload-pack ] && [ -e '" + move_once.string() + "' ]; then\n"
      "  git --git-dir=\"$(cat '" + move_once.string() + "')\" update-ref refs/heads/main "
      "refs/keep/next >/dev/null 2>&1\n"
      "  rm -f '" + move_once.string() + "'\n"
      "fi\n"
      "exit $code\n");
  make_key(keys / "forced");
  server.authorize("command=\"sh " + (keys / "session.sh").string() + "\" " +
                   public_line(keys / "forced"));
  fs::remove_all(ssh_dir());
  fs::create_directories(ssh_dir());
  fs::copy_file(keys / "forced", ssh_dir() / "id_ed25519");

  struct Case {
    std::string label;
    bool local_commit;
    bool rewritten;
  };
  const std::vector<Case> cases = {
      {"up to date, someone pushed after the fetch", false, false},
      {"up to date, someone forced main after the fetch", false, true},
      {"a local commit, someone forced main after the fetch", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vantrel::test::ServerAndClone origin;
    origin.local.git({"remote", "set-url", "origin", server.url(origin.server.path())});
    if (c.local_commit) {
      origin.local.write("c.txt", "c\n");
      origin.local.commit_all("c");
    }
    const std::string fetched = origin.local.rev("refs/remotes/origin/main");
    const std::string moved = commit_kept_on_server(origin, c.rewritten);
    vantrel::test::write_file(move_once, origin.server.path().string());
    auto repo = vantrel::test::open_repository(origin.local.path());

    // The built-in push refuses to drop the server's commit; the system git it falls back on
    // fails here, as a real one would for the same reason.
    auto synced = [&] {
      vantrel::test::FakeGit system_git("exit 1\n");
      return git::sync_with_remote(repo.get(), git::RemoteSettings{});
    }();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_FALSE(fs::exists(move_once)) << "the server's branch was never moved";
    EXPECT_FALSE(synced->success) << synced->message;
    EXPECT_FALSE(synced->pushed);
    EXPECT_TRUE(synced->message.starts_with("Push failed: ")) << synced->message;
    EXPECT_EQ(origin.server.git({"rev-parse", "main"}).substr(0, 40), moved);
    EXPECT_EQ(origin.local.rev("refs/remotes/origin/main"), fetched);
  }
}

// Clones on several threads at once, each with its own provider's key: each logs in with its
// own. The server gives each key its own repository whatever the client asks for, so a clone
// holds the repository of the key it logged in with; no default key exists to fall back on.
TEST(EngineOverSsh, OperationsAtOnceEachLogInWithTheKeyTheyWereGiven) {
  vantrel::test::isolate_environment();
  register_transport();
  vantrel::test::SshServer server;
  vantrel::test::ServerAndClone alpha_origin;
  vantrel::test::ServerAndClone beta_origin;
  beta_origin.push_from_elsewhere("b.txt", "b\n");
  fs::remove_all(ssh_dir());
  fs::create_directories(ssh_dir());
  struct Key {
    std::string name;
    const vantrel::test::ServerAndClone& origin;
  };
  const std::vector<Key> keys = {{"alpha", alpha_origin}, {"beta", beta_origin}};
  for (const Key& key : keys) {
    const fs::path file = ssh_dir() / ("id_" + key.name);
    make_key(file);
    server.authorize("command=\"git-upload-pack '" + key.origin.server.path().string() + "'\" " +
                     public_line(file));
  }
  const std::string url = server.url("/asked-for.git");
  vantrel::test::TempDir local;

  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(keys.size());
    std::vector<std::string> errors(keys.size());
    std::vector<std::thread> threads;
    without_system_git([&] {
      for (size_t i = 0; i < keys.size(); ++i) {
        threads.emplace_back([&, i] {
          const git::RemoteSettings settings{{{"127.0.0.1", keys[i].name, std::nullopt}}};
          const fs::path into = local / (keys[i].name + std::to_string(round));
          start.arrive_and_wait();
          auto cloned = git::clone_repo(url, into, settings);
          if (!cloned) errors[i] = cloned.error();
        });
      }
      for (auto& thread : threads) thread.join();
      return 0;
    });
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i].name + " in round " + std::to_string(round));
      ASSERT_EQ(errors[i], "");
      EXPECT_EQ(vantrel::test::run_git(local / (keys[i].name + std::to_string(round)),
                                       {"rev-parse", "HEAD"}),
                keys[i].origin.server.git({"rev-parse", "main"}));
    }
  }
}

}  // namespace
}  // namespace vantrel::ssh
