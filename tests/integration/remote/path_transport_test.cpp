// The transport for remotes reached by a path: git's own upload-pack and receive-pack serve
// them, and every answer is the one libgit2's own local transport gives on the same state.
#include "git/remote/path_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "git/remote/clone_fetch.hpp"
#include "git/remote/push.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;

RemoteSettings route(bool on) {
  RemoteSettings settings;
  settings.paths_served_by_git = on;
  return settings;
}

// A `git` first on PATH that notes every server program it starts (its arguments, one line
// each) and runs the real git for everything.
class ServerLog {
 public:
  ServerLog() {
    test::write_fake_program(bin_.path(), "git",
                             "case \"$1\" in upload-pack|receive-pack)\n"
                             "  { for a; do printf '[%s]' \"$a\"; done; printf '\\n'; } >> '" +
                                 log_path().string() + "';; esac\n"
                                 "exec '" + real_git_ + "' \"$@\"\n");
  }
  fs::path log_path() const { return bin_.path() / "servers.log"; }
  std::string log() const {
    return fs::exists(log_path()) ? test::read_file(log_path()) : std::string();
  }

 private:
  test::TempDir bin_;
  std::string real_git_ = test::git_on_path_now();
  test::ScopedEnv path_{"PATH", test::path_with_first(bin_.path())};
};

TEST(PathTransport, ReadsTheLocalPathOfAUrlAsLibgit2Does) {
  const struct {
    std::string url;
    std::optional<std::string> path;
  } cases[] = {
      {"/srv/repo.git", "/srv/repo.git"},
      {"relative/repo", "relative/repo"},
      {"file:///srv/repo.git", "/srv/repo.git"},
      {"file://localhost/srv/repo.git", "/srv/repo.git"},
      {"file:///srv/a%20b%2", "/srv/a b%2"},
      {"file:///srv/%zz", "/srv/%zz"},
      {"file:////srv", std::nullopt},
      {"file://", std::nullopt},
      {"file:///", std::nullopt},
      {"file://host/srv", std::nullopt},
      {"FILE:///srv", std::nullopt},
      {"host:repo.git", std::nullopt},
      {"ssh://host/repo.git", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_of_url(c.url), c.path) << c.url;
}

// The guard of the route: with it, the repository's own git serves fetch, push and the push
// check, named by its exact Git folder as one argument after "--" (however odd the folder's
// name); without it, no git runs and the answers are the same.
TEST(PathTransport, GitServesFetchPushAndTheCheckOfARemoteReachedByAPath) {
  test::isolate_environment();
  for (const bool file_url : {false, true}) {
    for (const bool on : {true, false}) {
      SCOPED_TRACE(std::string(file_url ? "file:// " : "path ") + (on ? "on" : "off"));
      test::TempDir served;
      const fs::path bare = served.path() / "-odd name\n.git";
      test::run_git(served.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
      test::TestRepo local;
      local.write("a.txt", "one\n");
      local.commit_all("first");
      const std::string url =
          file_url ? "file://" + bare.string() : bare.string();
      local.git({"remote", "add", "origin", url});
      local.git({"push", "-q", bare.string(), "main"});
      local.write("a.txt", "two\n");
      const std::string head = local.commit_all("second");
      auto repo = test::open_repository(local.path());
      ServerLog servers;

      ASSERT_TRUE(fetch_origin(repo.get(), route(on)).has_value());
      ASSERT_TRUE(push_branch(repo.get(), route(on)).has_value());
      EXPECT_EQ(test::run_git(bare, {"rev-parse", "main"}).substr(0, 40), head);
      EXPECT_EQ(local.rev("refs/remotes/origin/main"), head);
      const std::string folder = "[" + (bare / "").string() + "]";
      EXPECT_EQ(servers.log(), on ? "[upload-pack][--strict][--]" + folder + "\n" +
                                        "[receive-pack][--]" + folder + "\n" +
                                        "[upload-pack][--strict][--]" + folder + "\n"
                                  : "");
    }
  }
}

// Where libgit2's own transport would answer otherwise, or git is not there, the route steps
// aside and the answer stays libgit2's.
TEST(PathTransport, StepsAsideWhereLibgit2AnswersOtherwise) {
  test::isolate_environment();
  test::TestRepo server;
  server.write("a.txt", "one\n");
  server.commit_all("first");
  server.git({"checkout", "-q", "-b", "side"});  // main is not checked out there
  test::TempDir shallow_parent;
  const fs::path shallow = shallow_parent.path() / "shallow.git";
  test::run_git(shallow_parent.path(), {"clone", "-q", "--bare", "--depth", "1",
                                        "file://" + server.path_string(), shallow.string()});

  EXPECT_FALSE(git_folder_served_by_child(server.path_string(), GIT_DIRECTION_PUSH));
  EXPECT_TRUE(git_folder_served_by_child(server.path_string(), GIT_DIRECTION_FETCH));
  EXPECT_FALSE(git_folder_served_by_child(shallow.string(), GIT_DIRECTION_FETCH));
  EXPECT_FALSE(git_folder_served_by_child((server.path() / "a.txt").string(), GIT_DIRECTION_FETCH));
  EXPECT_FALSE(git_folder_served_by_child((server.path() / "missing").string(), GIT_DIRECTION_FETCH));
  {
    test::NoGit no_git;
    EXPECT_FALSE(git_on_path());
    EXPECT_FALSE(git_folder_served_by_child(server.path_string(), GIT_DIRECTION_FETCH));
  }

  // A push into a repository with a working folder: libgit2 refuses it, with the route or not.
  for (const bool on : {true, false}) {
    test::TestRepo local;
    local.git({"fetch", "-q", server.path_string(), "main"});
    local.git({"reset", "-q", "--hard", "FETCH_HEAD"});
    local.write("b.txt", "b\n");
    local.commit_all("local");
    local.git({"remote", "add", "origin", server.path_string()});
    auto repo = test::open_repository(local.path());
    ServerLog servers;
    const std::string error = error_of(push_branch(repo.get(), route(on)));
    EXPECT_NE(error.find("doesn't (yet) support pushing to non-bare repos"), std::string::npos)
        << error;
    EXPECT_EQ(servers.log().find("receive-pack"), std::string::npos);
  }
}

// A server that stops answering is ended by the progress floor with its whole process group;
// it runs with the child address-space limit.
TEST(PathTransport, AServerThatHangsIsEndedWithItsGroupByTheFloor) {
  test::isolate_environment();
  test::ServerAndClone origin;
  test::TempDir bin;
  const fs::path limit = bin.path() / "limit";
  const fs::path pids = bin.path() / "pids";
  test::write_fake_program(bin.path(), "git",
                           "ulimit -v > '" + limit.string() + "'\n"
                           "sleep 120 & echo $! > '" + pids.string() + "'\n"
                           "sleep 120\n");
  test::ScopedEnv path("PATH", test::path_with_first(bin.path()));
  auto repo = test::open_repository(origin.local.path());
  RemoteSettings settings;
  settings.transfer = TransferBounds{1s, 1024, 60s};
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of(fetch_origin(repo.get(), settings));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_NE(error.find("git-upload-pack was stopped: less than 1 KiB moved in 1 s"),
            std::string::npos)
      << error;
  EXPECT_EQ(test::read_file(limit), std::to_string(bounds::kChildAddressSpaceBytes / 1024) + "\n");
  // Killed with the group: gone, or a zombie left for the system to reap, once the kill has
  // been carried out.
  const std::string stat = "/proc/" + std::to_string(std::stoi(test::read_file(pids))) + "/stat";
  const auto gone = [&] {
    const std::string state = fs::exists(stat) ? test::read_file(stat) : "";
    return state.empty() || state.find(") Z ") != std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(gone());
}

// A server program that fails says why, through the answer.
TEST(PathTransport, WhatTheServerSaysWhenItFailsIsTheAnswer) {
  test::isolate_environment();
  test::ServerAndClone origin;
  test::TempDir bin;
  test::write_fake_program(bin.path(), "git", "echo 'fatal: no way' >&2\nexit 128\n");
  test::ScopedEnv path("PATH", test::path_with_first(bin.path()));
  auto repo = test::open_repository(origin.local.path());
  EXPECT_EQ(error_of(fetch_origin(repo.get(), RemoteSettings{})),
            "Failed to fetch: git-upload-pack ended: fatal: no way; class=Net (12)");
}

// Seeded random histories on twin servers: fetches and pushes through the route and through
// libgit2's own transport give the same answers and leave the same references on both sides.
class Twins {
 public:
  explicit Twins(unsigned seed) : random_(seed) {
    maker_.write("f.txt", "0\n");
    maker_.commit_all("root");
    for (const fs::path& server : {server_a_, server_b_}) {
      test::run_git(root_.path(), {"init", "-q", "--bare", "-b", "main", server.string()});
    }
    publish();
    for (const auto& [clone, server] : {std::pair{clone_a_, server_a_}, {clone_b_, server_b_}}) {
      test::run_git(root_.path(), {"clone", "-q", server.string(), clone.string()});
      test::run_git(clone, {"config", "user.name", "T"});
      test::run_git(clone, {"config", "user.email", "t@example.test"});
    }
  }

  void step() {
    switch (random_() % 4) {
      case 0: change_server(); break;
      case 1: local_work(); break;
      case 2: compare("fetch", [](git_repository* repo, const RemoteSettings& settings) {
                return fetch_origin(repo, settings);
              });
              break;
      default: compare("push", [](git_repository* repo, const RemoteSettings& settings) {
                 return push_branch(repo, settings);
               });
    }
  }

  void check_same() const {
    const std::vector<std::string> refs = {"for-each-ref", "--format=%(refname) %(objectname)"};
    EXPECT_EQ(test::run_git(clone_a_, refs), test::run_git(clone_b_, refs));
    EXPECT_EQ(test::run_git(server_a_, refs), test::run_git(server_b_, refs));
    EXPECT_EQ(test::run_git(clone_a_, {"status", "--porcelain=v2", "--branch"}),
              test::run_git(clone_b_, {"status", "--porcelain=v2", "--branch"}));
  }

 private:
  template <class Operation>
  void compare(const char* what, Operation operation) {
    SCOPED_TRACE(what);
    auto a = test::open_repository(clone_a_);
    auto b = test::open_repository(clone_b_);
    const auto on = operation(a.get(), route(true));
    const auto off = operation(b.get(), route(false));
    EXPECT_EQ(on.has_value(), off.has_value());
    EXPECT_EQ(error_of(on), error_of(off));
  }

  std::string pick(const std::vector<std::string>& names) { return names[random_() % names.size()]; }

  void change_server() {
    const std::string branch = pick({"main", "main", "topic", "other"});
    const int commits = 1 + static_cast<int>(random_() % 3);
    test::run_git_status(maker_.path(), {"checkout", "-q", "-B", branch});
    for (int i = 0; i < commits; ++i) {
      maker_.write(pick({"f.txt", "g.txt", "d/h.txt"}), std::to_string(random_()) + "\n");
      maker_.commit_all("server " + std::to_string(counter_++));
    }
    switch (random_() % 5) {
      case 0: maker_.git({"tag", "-f", "light" + std::to_string(random_() % 3)}); break;
      case 1: maker_.git({"tag", "-f", "-a", "-m", "note", "ann" + std::to_string(random_() % 3)}); break;
      case 2: test::run_git_status(maker_.path(), {"reset", "-q", "--hard", "HEAD~1"}); break;
      case 3:
        maker_.git({"checkout", "-q", "main"});
        test::run_git_status(maker_.path(), {"branch", "-q", "-D", "other"});
        break;
      default: break;
    }
    publish();
  }

  // The same commit (fixed dates) made in both clones, or origin's branch merged into both.
  void local_work() {
    const int kind = static_cast<int>(random_() % 3);
    const std::string file = pick({"f.txt", "l.txt"});
    const std::string content = std::to_string(random_()) + "\n";
    for (const fs::path& clone : {clone_a_, clone_b_}) {
      if (kind == 0) {
        test::run_git_status(clone, {"merge", "-q", "--no-edit", "origin/main"});
        test::run_git_status(clone, {"merge", "--abort"});
      } else {
        test::write_file(clone / file, content);
        test::run_git(clone, {"add", "-A"});
        test::run_git(clone, {"commit", "-q", "-m", "local " + std::to_string(counter_)});
      }
    }
    ++counter_;
  }

  void publish() const {
    for (const fs::path& server : {server_a_, server_b_}) {
      maker_.git({"push", "-q", "--mirror", "--force", server.string()});
    }
  }

  std::mt19937 random_;
  int counter_ = 0;
  test::TempDir root_;
  test::TestRepo maker_;
  fs::path server_a_ = root_.path() / "a.git", server_b_ = root_.path() / "b.git";
  fs::path clone_a_ = root_.path() / "clone-a", clone_b_ = root_.path() / "clone-b";
};

TEST(PathTransportDifferential, AnswersAsLibgit2sOwnTransportOnRandomHistories) {
  test::isolate_environment();
  test::ScopedEnv author("GIT_AUTHOR_DATE", "1700000000 +0000");
  test::ScopedEnv committer("GIT_COMMITTER_DATE", "1700000000 +0000");
  ServerLog servers;
  test::LogCapture logs;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Twins twins(seed);
    for (int i = 0; i < 10; ++i) {
      twins.step();
      twins.check_same();
    }
  }
  const std::string log = servers.log();
  EXPECT_NE(log.find("[upload-pack]"), std::string::npos);  // the route was taken
  EXPECT_NE(log.find("[receive-pack]"), std::string::npos);
  EXPECT_TRUE(logs.contains("push: the server's listing narrowed to its branches"));
}

}  // namespace
}  // namespace vantrel::git
