// A clone writes the server's branches and tags as one packed-refs file; what it leaves must
// equal, reference for reference, what libgit2's own loose writes leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "git/change/branches.hpp"
#include "git/remote/clone_fetch.hpp"
#include "remote_fixture.hpp"
#include "support/git_daemon.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// A bare server with a few commits, given branches and lightweight tags written straight
// into its packed-refs (a server with many references keeps them packed), and annotated tags.
struct Server {
  explicit Server(const fs::path& path) : path(path) {
    test::run_git(path.parent_path(), {"init", "-q", "--bare", "-b", "main", path.string()});
    test::TestRepo work;
    for (int i = 0; i < 4; ++i) {
      work.write("f" + std::to_string(i) + ".txt", "version " + std::to_string(i) + "\n");
      commits.push_back(work.commit_all("commit " + std::to_string(i)));
    }
    work.git({"push", "-q", path.string(), "main"});
  }

  // Branches (short names) and lightweight tags at the given commits, added to packed-refs.
  void pack(const std::vector<std::pair<std::string, std::string>>& refs) const {
    std::set<std::pair<std::string, std::string>> sorted;
    for (const auto& [name, id] : refs) sorted.insert({name, id});
    sorted.insert({"refs/heads/main", commits.back()});
    std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
    for (const auto& [name, id] : sorted) text += id + " " + name + "\n";
    test::write_file(path / "packed-refs", text);
    fs::remove(path / "refs" / "heads" / "main");
  }

  fs::path path;
  std::vector<std::string> commits;
};

// Everything a clone is judged by: its references with their objects and peels, HEAD, the
// configuration, the checked-out files.
std::string clone_state(const fs::path& clone) {
  std::string state = test::run_git(
      clone, {"for-each-ref", "--format=%(refname) %(objectname) %(*objectname) %(symref)"});
  state += "HEAD: " + test::read_file(clone / ".git" / "HEAD");
  state += "config:\n" + test::read_file(clone / ".git" / "config");
  state += "files:\n" + test::run_git(clone, {"ls-files", "-s"});
  state += "status:\n" + test::run_git(clone, {"status", "--porcelain"});
  return state;
}

// Clones `url` into target/packed by the packed route and into target/plain with it off;
// gives the packed clone's report after checking that both clones agree.
CloneRefsReport clone_both_ways(const std::string& url, const fs::path& target) {
  CloneRefsReport packed_report;
  CloneRefsReport plain_report;
  EXPECT_TRUE(clone_repo_traced(url, target / "packed", RemoteSettings{}, true, packed_report));
  EXPECT_TRUE(clone_repo_traced(url, target / "plain", RemoteSettings{}, false, plain_report));
  EXPECT_EQ(plain_report.route, CloneRefsRoute::none);
  EXPECT_EQ(clone_state(target / "packed"), clone_state(target / "plain"));
  return packed_report;
}

TEST(ClonePackedRefs, ManyRefsFromALoopbackServerArePackedAndListedFromTheFiles) {
  test::isolate_environment();
  test::TempDir served;
  Server server(served.path() / "many.git");
  constexpr int kBranches = 5000;
  std::vector<std::pair<std::string, std::string>> refs;
  for (int i = 0; i < kBranches; ++i) {
    refs.push_back({"refs/heads/team" + std::to_string(i % 7) + "/topic-" + std::to_string(i),
                    server.commits[i % server.commits.size()]});
  }
  refs.push_back({"refs/tags/v1", server.commits[0]});
  server.pack(refs);
  test::run_git(server.path, {"tag", "-a", "-m", "release", "v2", server.commits[1]});
  test::GitDaemon daemon(served.path());

  test::TempDir target;
  const fs::path clone = target.path() / "clone";
  CloneRefsReport report;
  {
    test::FakeGit git("exit 1\n");
    auto cloned = clone_repo_traced(daemon.url("many.git"), clone, RemoteSettings{}, true, report);
    ASSERT_TRUE(cloned.has_value()) << cloned.error();
    EXPECT_FALSE(git.ran());
  }
  EXPECT_EQ(report.route, CloneRefsRoute::packed);
  EXPECT_EQ(report.references, kBranches + 3u);  // the branches, main, two tags

  // One packed-refs file; no loose file or reflog per remote-tracking branch.
  EXPECT_TRUE(fs::is_regular_file(clone / ".git" / "packed-refs"));
  EXPECT_FALSE(fs::exists(clone / ".git" / "refs" / "remotes" / "origin" / "team0"));
  EXPECT_FALSE(fs::exists(clone / ".git" / "logs" / "refs" / "remotes" / "origin" / "team0"));
  EXPECT_EQ(test::run_git(clone, {"for-each-ref", "--format=%(refname)", "refs/remotes"})
                .size(),
            test::run_git(server.path, {"for-each-ref", "--format=refs/remotes/origin/%(refname:lstrip=2)",
                                        "refs/heads"})
                    .size() +
                std::string("refs/remotes/origin/HEAD\n").size());
  EXPECT_EQ(test::run_git(clone, {"rev-parse", "v2^{}"}),
            test::run_git(server.path, {"rev-parse", "v2^{}"}));
  EXPECT_EQ(test::run_git_status(clone, {"fsck", "--no-progress"}), 0);

  auto repo = test::open_repository(clone);
  BranchListRoute route = BranchListRoute::iterated;
  auto rows = list_branches(repo.get(), &route);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(route, BranchListRoute::read);
  ASSERT_EQ(rows->size(), 1u + kBranches + 1u);  // main, then origin's branches and main
  EXPECT_EQ((*rows)[0].name, "main");
  EXPECT_TRUE((*rows)[0].is_current);
  EXPECT_EQ((*rows)[1].name, "origin/main");
}

// A random set of server references: names that sort in odd ways (a-b before a/b, upper case
// before lower, bytes above 0x7f), branches at random commits, lightweight, annotated and
// nested annotated tags, and HEAD on a random branch or detached.
struct RandomRefs {
  std::vector<std::pair<std::string, std::string>> packed;
  std::vector<std::pair<std::string, std::string>> annotated;  // tag name, commit
  std::string head;  // a branch's full name, or a commit id for a detached HEAD
};

RandomRefs random_refs(std::mt19937& random, const std::vector<std::string>& commits) {
  static const std::vector<std::string> parts = {"a", "a-b", "a.b", "b", "Zed", "z", "x_1",
                                                 "caf\xc3\xa9", "deep", "9"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  RandomRefs refs;
  std::set<std::string> names = {"refs/heads/main"};
  auto fresh = [&](const std::string& prefix) {
    for (int tries = 0; tries < 50; ++tries) {
      std::string name = prefix;
      const std::size_t depth = 1 + pick(3);
      for (std::size_t i = 0; i < depth; ++i) name += (i ? "/" : "") + parts[pick(parts.size())];
      // No name may be a folder of another.
      bool clash = names.contains(name);
      for (const auto& other : names) {
        clash = clash || other.starts_with(name + "/") || name.starts_with(other + "/");
      }
      if (!clash) {
        names.insert(name);
        return name;
      }
    }
    return std::string();
  };
  const std::size_t branches = 5 + pick(40);
  std::vector<std::string> branch_names = {"refs/heads/main"};
  for (std::size_t i = 0; i < branches; ++i) {
    if (auto name = fresh("refs/heads/"); !name.empty()) {
      refs.packed.push_back({name, commits[pick(commits.size())]});
      branch_names.push_back(name);
    }
  }
  for (std::size_t i = 0, tags = pick(6); i < tags; ++i) {
    if (auto name = fresh("refs/tags/"); !name.empty()) {
      if (pick(2) == 0) {
        refs.packed.push_back({name, commits[pick(commits.size())]});
      } else {
        refs.annotated.push_back({name.substr(10), commits[pick(commits.size())]});
      }
    }
  }
  refs.head = pick(5) == 0 ? commits[pick(commits.size())] : branch_names[pick(branch_names.size())];
  return refs;
}

void serve(const Server& server, const RandomRefs& refs) {
  server.pack(refs.packed);
  for (const auto& [tag, commit] : refs.annotated) {
    test::run_git(server.path, {"tag", "-a", "-m", "tag " + tag, tag, commit});
  }
  if (!refs.annotated.empty()) {  // a tag of a tag
    const std::string& first = refs.annotated.front().first;
    test::run_git(server.path, {"tag", "-a", "-m", "nested", first + "-nested", first});
  }
  if (refs.head.starts_with("refs/")) {
    test::run_git(server.path, {"symbolic-ref", "HEAD", refs.head});
  } else {
    test::write_file(server.path / "HEAD", refs.head + "\n");
  }
}

TEST(ClonePackedRefs, SeededRandomServersCloneAlikeByBothRoutes) {
  test::isolate_environment();
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    test::TempDir served;
    Server server(served.path() / "server.git");
    serve(server, random_refs(random, server.commits));
    const std::string url = "file://" + server.path.string();

    test::TempDir target;
    EXPECT_EQ(clone_both_ways(url, target.path()).route, CloneRefsRoute::packed);
    EXPECT_EQ(test::run_git_status(target.path() / "packed", {"fsck", "--no-progress"}), 0);
    EXPECT_TRUE(fs::exists(target.path() / "packed" / ".git" / "packed-refs"));
  }
}

TEST(ClonePackedRefs, NamesLibgit2MightWriteOtherwiseAreReplayedLoose) {
  test::isolate_environment();
  test::TempDir served;
  Server server(served.path() / "server.git");
  // A name part near the file-name limit: its loose file is what libgit2 would write (or
  // refuse), so the kept writes go through libgit2's store.
  server.pack({{"refs/heads/" + std::string(210, 'l'), server.commits[1]},
               {"refs/heads/short", server.commits[2]}});
  const std::string url = "file://" + server.path.string();
  test::TempDir target;
  const CloneRefsReport report = clone_both_ways(url, target.path());
  EXPECT_EQ(report.route, CloneRefsRoute::replayed);
  EXPECT_EQ(report.references, 3u);
  EXPECT_FALSE(fs::exists(target.path() / "packed" / ".git" / "packed-refs"));
}

// What a reference store answers for one name: the lookup's code and target or error text.
std::string store_answer(git_repository* repo, const std::string& name) {
  git_error_clear();
  lg2::Reference ref;
  const int code = git_reference_lookup(lg2::out(ref), repo, name.c_str());
  const git_error* error = git_error_last();
  std::string answer = std::to_string(code) + " ";
  if (code == 0) {
    answer += git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC
                  ? git_reference_symbolic_target(ref.get())
                  : git_oid_tostr_s(git_reference_target(ref.get()));
  } else if (error != nullptr) {
    answer += error->message;
  }
  git_error_clear();
  return answer;
}

TEST(ClonePackedRefs, LookupsInFrontOfANewStoreAnswerAsTheStoreDoes) {
  test::isolate_environment();
  test::TempDir folders;
  const std::vector<std::string> names = {
      "refs/remotes/origin/main", "refs/heads/master", "refs/heads", "refs/tags/v1",
      "refs/remotes/origin/a..b", "HEAD",     "refs/heads/../config", "FETCH_HEAD"};
  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "a branch was there before" : "a new store");
    std::vector<std::string> answers[2];
    for (const bool front : {false, true}) {
      const fs::path path = folders.path() / (std::string(planted ? "p" : "n") + (front ? "f" : "s"));
      lg2::Repository repo;
      ASSERT_EQ(git_repository_init(lg2::out(repo), path.c_str(), 0), 0);
      if (planted) {
        test::write_file(path / ".git" / "refs" / "remotes" / "origin" / "main",
                         std::string(40, 'a') + "\n");
      }
      std::optional<PackedCloneRefs> refs;
      if (front) {
        auto installed = PackedCloneRefs::install(repo.get());
        ASSERT_TRUE(installed.has_value()) << installed.error();
        refs.emplace(std::move(*installed));
      }
      for (const auto& name : names) answers[front].push_back(store_answer(repo.get(), name));
      if (refs) {
        ASSERT_TRUE(refs->finish());
      }
    }
    EXPECT_EQ(answers[1], answers[0]);
  }
}

TEST(ClonePackedRefs, AnEmptyServerAndAFailedCloneLeaveWhatTheyDidBefore) {
  test::isolate_environment();
  test::TempDir served;
  test::run_git(served.path(), {"init", "-q", "--bare", "-b", "main", "empty.git"});
  test::TempDir target;
  CloneRefsReport report;
  ASSERT_TRUE(clone_repo_traced("file://" + (served.path() / "empty.git").string(),
                                target.path() / "empty", RemoteSettings{}, true, report));
  EXPECT_EQ(report.route, CloneRefsRoute::none);
  EXPECT_EQ(test::read_file(target.path() / "empty" / ".git" / "HEAD"), "ref: refs/heads/master\n");

  // A server that is not there: libgit2 removes the folder it made, the system git fails.
  test::LogCapture logs;
  auto cloned = clone_repo_traced("file://" + (served.path() / "missing.git").string(),
                                  target.path() / "gone", RemoteSettings{}, true, report);
  EXPECT_FALSE(cloned.has_value());
  EXPECT_FALSE(fs::exists(target.path() / "gone"));
  EXPECT_EQ(logs.messages("app_lib::git::repo", "WARN").size(), 1u);
}

}  // namespace
}  // namespace vantrel::git
