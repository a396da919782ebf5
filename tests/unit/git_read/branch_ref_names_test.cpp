// The branch list read from git's files must be the list libgit2's iteration gives, row for
// row, or step aside to it.
#include "git/store/branch_ref_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <random>

#include "commands/json_text.hpp"
#include "git/change/branches.hpp"
#include "read_helpers.hpp"
#include "support/log_capture.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

std::string rows_text(const std::vector<BranchEntry>& rows) {
  return commands::compact_json(nlohmann::ordered_json(rows));
}

// The list the command answers against libgit2's iteration alone on the repository at
// `path`, each on a handle of its own as a command opens it (libgit2 remembers a packed-refs
// file it failed to read): the rows must be equal. Gives the route the command's list took.
BranchListRoute compare_routes(const fs::path& path) {
  BranchListRoute read_route = BranchListRoute::iterated;
  auto read = list_branches(test::open_fixture(path).get(), &read_route);
  auto iterated = list_branches_iterated(test::open_fixture(path).get());
  EXPECT_EQ(read.has_value(), iterated.has_value());
  if (read && iterated) {
    EXPECT_EQ(rows_text(*read), rows_text(*iterated));
  }
  return read_route;
}

struct Repo {
  Repo() {
    test::isolate_environment();
    for (int i = 0; i < 3; ++i) {
      work.write("f.txt", std::to_string(i) + "\n");
      commits.push_back(work.commit_all("c" + std::to_string(i)));
    }
  }
  fs::path git_dir() const { return work.path() / ".git"; }
  void loose(const std::string& name, const std::string& content) const {
    test::write_file(git_dir() / name, content);
  }
  // Names in packed-refs with their ids; "id^peeled" adds the peel line of a tag.
  void packed(const std::map<std::string, std::string>& refs) const {
    std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
    for (const auto& [name, id] : refs) {
      text += id.substr(0, 40) + " " + name + "\n";
      if (id.size() > 40) text += id.substr(40) + "\n";
    }
    test::write_file(git_dir() / "packed-refs", text);
  }
  test::TestRepo work;
  std::vector<std::string> commits;
};

TEST(BranchRefNames, SeededRandomRefStoresListAlikeByBothRoutes) {
  static const std::vector<std::string> parts = {"a", "a-b", "a.b", "B", "b", "caf\xc3\xa9",
                                                 "x_1", "9", ".dot", "HEAD"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    Repo repo;
    std::map<std::string, std::string> packed;
    std::vector<std::string> names;
    for (std::size_t i = 0, n = 3 + pick(30); i < n; ++i) {
      const char* prefix = std::array{"refs/heads/", "refs/remotes/origin/", "refs/remotes/up/",
                                      "refs/tags/", "refs/notes/"}[pick(5)];
      std::string name = prefix;
      for (std::size_t d = 0, depth = 1 + pick(2); d < depth; ++d) {
        name += (d ? "/" : "") + parts[pick(parts.size())];
      }
      bool clash = false;
      for (const auto& other : names) {
        clash = clash || other == name || other.starts_with(name + "/") ||
                name.starts_with(other + "/");
      }
      if (clash) continue;
      names.push_back(name);
      const std::string& id = repo.commits[pick(repo.commits.size())];
      switch (pick(5)) {
        case 0:  // packed only (a loose file that was packed and removed)
          packed[name] = id;
          break;
        case 1:  // loose, overriding a packed entry at another commit
          packed[name] = repo.commits[0];
          repo.loose(name, id + "\n");
          break;
        case 2:  // symbolic
          repo.loose(name, "ref: refs/heads/main\n");
          break;
        default:
          repo.loose(name, id + "\n");
      }
    }
    if (pick(2) == 0) {  // an annotated tag with its peel line
      repo.work.git({"tag", "-a", "-m", "t", "annotated"});
      packed["refs/tags/annotated"] =
          test::run_git(repo.work.path(), {"rev-parse", "annotated"}).substr(0, 40) + "^" +
          repo.commits.back();
      fs::remove(repo.git_dir() / "refs" / "tags" / "annotated");
    }
    if (!packed.empty()) repo.packed(packed);
    EXPECT_EQ(compare_routes(repo.work.path()), BranchListRoute::read);
  }
}

// Thousands of branch files in more folders than the reader keeps open at once: read on
// several threads, the rest during the walk; one bad file anywhere hands the list over.
TEST(BranchRefNames, ThousandsOfLooseFilesInHundredsOfFoldersListAlike) {
  constexpr int kFolders = 300;
  constexpr int kPerFolder = 20;
  auto folder = [](int f) { return "refs/remotes/origin/team" + std::to_string(f) + "/"; };
  for (const char* broken : {"", "team0", "team299"}) {
    SCOPED_TRACE(std::string("broken file in: ") + broken);
    Repo repo;
    std::map<std::string, std::string> packed;
    for (int f = 0; f < kFolders; ++f) {
      for (int i = 0; i < kPerFolder; ++i) {
        const std::string name = folder(f) + "topic-" + std::to_string(i);
        repo.loose(name, repo.commits[(f + i) % 3] + "\n");
        if (i % 7 == 0) packed[name] = repo.commits[0];  // loose over packed
      }
      packed[folder(f) + "packed-only"] = repo.commits[1];
    }
    repo.packed(packed);
    if (*broken != '\0') {
      repo.loose("refs/remotes/origin/" + std::string(broken) + "/topic-3", "not an id\n");
    }
    EXPECT_EQ(compare_routes(repo.work.path()),
              *broken == '\0' ? BranchListRoute::read : BranchListRoute::iterated);
  }
}

TEST(BranchRefNames, WhatTheReaderCannotAnswerExactlyGoesToLibgit2) {
  struct Case {
    const char* what;
    std::function<void(const Repo&)> make;
  };
  const std::vector<Case> cases = {
      {"a broken branch file",
       [](const Repo& r) { r.loose("refs/heads/broken", "not an id\n"); }},
      {"an id without its line feed",
       [](const Repo& r) { r.loose("refs/heads/bare", r.commits[0]); }},
      {"an upper-case id", [](const Repo& r) {
         std::string id = r.commits[0];
         for (char& c : id) c = static_cast<char>(std::toupper(c));
         r.loose("refs/remotes/origin/upper", id + "\n");
       }},
      {"a link among the branches", [](const Repo& r) {
         fs::create_directories(r.git_dir() / "refs" / "remotes" / "origin");
         fs::create_symlink(r.git_dir() / "refs" / "heads" / "main",
                            r.git_dir() / "refs" / "remotes" / "origin" / "link");
       }},
      {"a link to a folder elsewhere in refs", [](const Repo& r) {
         fs::create_directory_symlink(r.git_dir() / "refs" / "heads",
                                      r.git_dir() / "refs" / "mirror");
       }},
      {"packed-refs with carriage returns", [](const Repo& r) {
         test::write_file(r.git_dir() / "packed-refs",
                          r.commits[1] + " refs/heads/packed\r\n");
       }},
      {"packed-refs without its last line feed", [](const Repo& r) {
         test::write_file(r.git_dir() / "packed-refs", r.commits[1] + " refs/heads/packed");
       }},
      {"a corrupt packed-refs", [](const Repo& r) {
         test::write_file(r.git_dir() / "packed-refs", "garbage\n");
       }},
      {"a name packed twice", [](const Repo& r) {
         r.packed({{"refs/heads/twice", r.commits[0]}});
         test::write_file(r.git_dir() / "packed-refs",
                          test::read_file(r.git_dir() / "packed-refs") + r.commits[1] +
                              " refs/heads/twice\n");
       }},
      {"core.ignorecase", [](const Repo& r) {
         r.work.git({"config", "core.ignorecase", "true"});
         r.loose("refs/heads/Upper", r.commits[0] + "\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Repo repo;
    c.make(repo);
    EXPECT_EQ(compare_routes(repo.work.path()), BranchListRoute::iterated);
  }
}

// A broken entry among the references (a link that leads nowhere) is passed over by both
// routes, named in the log where it stands among the branches, and every other branch is
// listed: libgit2's own listing ends at it and drops all that follow in name order.
TEST(BranchRefNames, ABrokenEntryIsPassedOverAndEveryOtherBranchListed) {
  struct Case {
    const char* what;
    const char* entry;
    const char* target;
    bool logged;
    bool ignore_case;  // hands the list to libgit2's iteration
  };
  const Case cases[] = {
      {"a link to nothing among the local branches", "refs/heads/c2", "nowhere", true, false},
      {"a link to nothing among the remote ones", "refs/remotes/origin/b2", "nowhere", true, false},
      {"a link to nothing before the branches in name order", "refs/bisect/bad", "nowhere", false,
       false},
      {"a link to itself", "refs/heads/loop", "loop", true, false},
      {"a link to nothing where libgit2 lists the branches", "refs/heads/c2", "nowhere", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Repo repo;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
      repo.loose(std::string("refs/heads/") + name, repo.commits[1] + "\n");
    }
    repo.loose("refs/remotes/origin/a", repo.commits[1] + "\n");
    repo.loose("refs/remotes/origin/z", repo.commits[2] + "\n");
    repo.packed({{"refs/heads/packed", repo.commits[0]}, {"refs/remotes/origin/packed", repo.commits[0]}});
    if (c.ignore_case) repo.work.git({"config", "core.ignorecase", "true"});
    const fs::path link = repo.git_dir() / c.entry;
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.target, link);

    test::LogCapture logs;
    EXPECT_EQ(compare_routes(repo.work.path()),
              c.ignore_case ? BranchListRoute::iterated : BranchListRoute::read);
    auto rows = list_branches(test::open_fixture(repo.work.path()).get());
    ASSERT_TRUE(rows) << rows.error();
    std::string names;
    for (const auto& row : *rows) names += row.name + (row.is_current ? "* " : " ");
    EXPECT_EQ(names, "a b c d e f main* packed origin/a origin/z origin/packed ");
    EXPECT_EQ(logs.contains(std::string("passed over the broken reference '") + c.entry + "'"),
              c.logged);
  }
}

TEST(BranchRefNames, LockFilesAndOtherReferencesAreNoBranches) {
  Repo repo;
  repo.loose("refs/heads/topic", repo.commits[1] + "\n");
  repo.loose("refs/heads/topic.lock", "half written");
  repo.loose("refs/tags/odd", "anything at all\n");  // not a branch: libgit2 passes it over too
  repo.loose("refs/remotes/origin/HEAD", "ref: refs/remotes/origin/main\n");
  repo.loose("refs/remotes/origin/main", repo.commits[0] + "\n");
  repo.packed({{"refs/heads/topic", repo.commits[0]}, {"refs/heads/zz-packed", repo.commits[0]}});
  EXPECT_EQ(compare_routes(repo.work.path()), BranchListRoute::read);
  auto git_repo = test::open_fixture(repo.work.path());
  auto names = read_branch_ref_names(git_repo.get());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->local, (std::vector<std::string>{"main", "topic", "zz-packed"}));
  EXPECT_EQ(names->remote, (std::vector<std::string>{"origin/HEAD", "origin/main"}));
}

TEST(BranchRefNames, TheStreamedAnswerEqualsTheJsonForm) {
  const std::vector<BranchEntry> rows = {
      {"main", true, false}, {"we\"ird\\name", false, false}, {"", false, true},
      {"origin/caf\xc3\xa9", false, true}, {"bad \xff byte", false, false}};
  EXPECT_EQ(commands::result_text(rows), rows_text(rows));
  EXPECT_EQ(commands::result_text(std::vector<BranchEntry>{}), "[]");
}

}  // namespace
}  // namespace vantrel::git
