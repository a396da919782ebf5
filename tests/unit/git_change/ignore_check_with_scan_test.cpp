// A whole status checks the ignore files on its own walk of the tracked folders, walking only
// what that walk does not list. Its answer must be the whole check's on every tree: random
// trees of tracked, untracked and ignored folders, nested repositories (tracked or not) and
// unreadable ignore files placed at random, each compared with check_ignore_sources; and the
// status must take that route where it can.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "support/answer_within_bound.hpp"
#include "git/status/change_log.hpp"
#include "git/status/ignore_sources.hpp"
#include "git/status/status.hpp"
#include "git/status/status_cache.hpp"
#include "git/status/status_candidates.hpp"
#include "../git_read/read_helpers.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;


std::string error_of(const Status& status) { return status ? std::string() : status.error(); }

// Enough tracked files for a whole status to take the threaded walk.
void add_filler(const TestRepo& repo) {
  for (int i = 0; i < 1100; ++i) {
    std::ofstream(repo.path() / ("fill" + std::to_string(i % 4)) / std::to_string(i)) << i;
  }
}

void git_in(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "user.name=t", "-c", "user.email=t@example.com"});
  test::run_git(dir, args);
}

enum class Kind { tracked, untracked, ignored, nested, tracked_then_nested, gitlink };

class RandomTree {
 public:
  RandomTree(const TestRepo& repo, const fs::path& outside, unsigned seed)
      : repo_(repo), outside_(outside), random_(seed) {}

  void build() {
    repo_.write("top.txt", "t\n");
    std::vector<std::string> tracked_paths = {"top.txt"};
    std::vector<std::string> later_nested;
    const std::vector<std::string> names = {"a", "b", "-x", "a.b", "ign", "m n", "vendor", "z"};
    for (int i = 0, count = 6 + static_cast<int>(random_() % 10); i < count; ++i) {
      const std::string parent = pick_parent();
      if (!parent.empty() && kinds_[parent] == Kind::gitlink) continue;
      const std::string path = join(parent, names[random_() % names.size()]);
      if (kinds_.contains(path)) continue;
      const Kind kind = static_cast<Kind>(random_() % 6);
      kinds_[path] = kind;
      fs::create_directories(repo_.path() / path);
      switch (kind) {
        case Kind::tracked:
          repo_.write(path + "/t.txt", "t\n");
          tracked_paths.push_back(path + "/t.txt");
          break;
        case Kind::untracked:
          repo_.write(path + "/u.txt", "u\n");
          break;
        case Kind::ignored:
          repo_.write(path + "/i.txt", "i\n");
          append_rules(parent, fs::path(path).filename().string() + "/\n");
          break;
        case Kind::nested:
        case Kind::gitlink:
          test::run_git(repo_.path() / path, {"init", "-q"});
          repo_.write(path + "/n.txt", "n\n");
          if (kind == Kind::gitlink) {
            git_in(repo_.path() / path, {"add", "n.txt"});
            git_in(repo_.path() / path, {"commit", "-q", "-m", "n"});
            tracked_paths.push_back(path);
          }
          break;
        case Kind::tracked_then_nested:
          repo_.write(path + "/t.txt", "t\n");
          tracked_paths.push_back(path + "/t.txt");
          later_nested.push_back(path);
          break;
      }
    }
    std::vector<std::string> add = {"add", "-f", "--"};
    add.insert(add.end(), tracked_paths.begin(), tracked_paths.end());
    git_in(repo_.path(), add);
    git_in(repo_.path(), {"commit", "-q", "-m", "tree"});
    for (const auto& path : later_nested) test::run_git(repo_.path() / path, {"init", "-q"});
    for (const auto& [path, kind] : kinds_) {
      if (kind == Kind::gitlink) change_tracked_repository(path);
    }
    for (int i = 0, count = static_cast<int>(random_() % 4); i < count; ++i) place_bad_source();
  }

 private:
  std::string pick_parent() {
    std::vector<std::string> folders = {""};
    for (const auto& [path, kind] : kinds_) folders.push_back(path);
    return folders[random_() % folders.size()];
  }

  static std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }

  void append_rules(const std::string& folder, const std::string& rules) {
    std::ofstream(repo_.path() / join(folder, ".gitignore"), std::ios::app) << rules;
  }

  // Puts a tracked repository in one of the states a status must tell apart.
  void change_tracked_repository(const std::string& path) {
    const fs::path folder = repo_.path() / path;
    switch (random_() % 8) {
      case 0:  // never checked out: the files stay, the repository goes
        fs::remove_all(folder / ".git");
        return;
      case 1:  // never checked out, an empty folder
        fs::remove_all(folder);
        fs::create_directories(folder);
        return;
      case 2:
        git_in(folder, {"commit", "-q", "--allow-empty", "-m", "moved on"});
        return;
      case 3:
        std::ofstream(folder / "n.txt") << "changed\n";
        return;
      case 4:  // `.git` a file naming no repository
        fs::remove_all(folder / ".git");
        std::ofstream(folder / ".git") << "gitdir: ../nowhere\n";
        return;
      case 5:
        fs::remove_all(folder);
        return;
      case 6:
        fs::remove_all(folder);
        std::ofstream(folder) << "a file now\n";
        return;
      default:  // left checked out and clean
        return;
    }
  }

  void place_bad_source() {
    const std::string folder = pick_parent();
    // A tracked repository's folder may be gone or a file by now.
    if (!fs::is_directory(fs::symlink_status(repo_.path() / folder))) return;
    const fs::path file = repo_.path() / join(folder, ".gitignore");
    const std::string outside_name = "o" + std::to_string(outside_count_++);
    const fs::path outside = outside_ / outside_name;
    switch (random_() % 9) {
      case 0:  // a form feed where a pattern would start
        std::ofstream(file, std::ios::app) << "\n\f\n";
        return;
      case 1:
        fs::remove(file);
        std::ofstream(file) << "!\v\n";
        return;
      case 2:
        fs::remove(file);
        ::mkfifo(file.c_str(), 0600);
        return;
      case 3:  // a link to a pipe in the tree
        fs::remove(file);
        ::mkfifo((repo_.path() / (outside_name + ".pipe")).c_str(), 0600);
        fs::create_symlink(repo_.path() / (outside_name + ".pipe"), file);
        return;
      case 4:  // a link out of the tree to a pipe
        fs::remove(file);
        ::mkfifo(outside.c_str(), 0600);
        fs::create_symlink(outside, file);
        return;
      case 5:  // out of the tree to rules libgit2 never finishes
        fs::remove(file);
        std::ofstream(outside) << "a\n\f\n";
        fs::create_symlink(outside, file);
        return;
      case 6:  // out of the tree to harmless rules
        fs::remove(file);
        std::ofstream(outside) << "*.log\n";
        fs::create_symlink(outside, file);
        return;
      case 7: {  // a nested repository's own exclude file
        std::vector<std::string> nested;
        for (const auto& [path, kind] : kinds_) {
          if (kind == Kind::nested || kind == Kind::gitlink || kind == Kind::tracked_then_nested) {
            nested.push_back(path);
          }
        }
        if (!nested.empty()) {
          std::ofstream(repo_.path() / nested[random_() % nested.size()] / ".git/info/exclude")
              << "\f\n";
        }
        return;
      }
      default:
        if (random_() % 3 == 0) std::ofstream(repo_.path() / ".git/info/exclude") << "x\n\f\n";
        return;
    }
  }

  const TestRepo& repo_;
  fs::path outside_;
  std::mt19937 random_;
  std::map<std::string, Kind> kinds_;
  int outside_count_ = 0;
};

TEST(IgnoreCheckWithScan, AnswersAsTheWholeCheckOnRandomTrees) {
  test::isolate_environment();
  int refused = 0;
  constexpr unsigned kSeeds = 40;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    TestRepo repo;
    test::TempDir outside;
    RandomTree(repo, outside.path(), seed).build();
    auto whole_handle = test::open_fixture(repo.path());
    const std::string whole = test::answer_within_bound(
        [&] { return error_of(git::check_ignore_sources(whole_handle.get())); });
    // What scan_checked_tree does on a tree large enough for the threaded walk.
    auto handle = test::open_fixture(repo.path());
    const std::string with_scan = test::answer_within_bound([&] {
      auto candidates = git::status_candidates(handle.get(), 3);
      if (!candidates) return std::string("no candidates");
      return error_of(git::check_ignore_sources_seen(handle.get(), std::move(candidates->seen),
                                                     candidates->facts.gitlinks));
    });
    EXPECT_EQ(with_scan, whole) << "seed " << seed;
    refused += !whole.empty();
    if (whole.empty()) {
      // Where libgit2 can read every ignore file, the candidates give the whole scan's rows.
      auto rows = [](const Result<std::vector<git::StatusEntry>>& entries) {
        if (!entries) return "error: " + entries.error();
        std::string text;
        for (const auto& entry : *entries) {
          for (const auto& row : entry.rows) text += row.path + " " + row.status + (row.staged ? " staged\n" : "\n");
        }
        return text;
      };
      const std::string expected = test::answer_within_bound(
          [&] { return rows(git::scan_status_paths(whole_handle.get(), {})); });
      const std::string scanned = test::answer_within_bound([&] {
        auto candidates = git::status_candidates(handle.get(), 3);
        if (!candidates) return expected;  // a tree only a whole scan judges
        if (candidates->paths.empty()) return std::string();
        bool own_index = false;
        return rows(git::scan_candidates(
            handle.get(), *candidates,
            candidates->staged ? GIT_STATUS_SHOW_INDEX_AND_WORKDIR : GIT_STATUS_SHOW_WORKDIR_ONLY,
            own_index));
      });
      EXPECT_EQ(scanned, expected) << "seed " << seed;
    }
  }
  EXPECT_GT(refused, static_cast<int>(kSeeds / 5));
  EXPECT_LT(refused, static_cast<int>(kSeeds * 9 / 10));
}

// The open's first status and every whole rescan of the cache check on the scan's walk, and
// name the same file the whole check names.
TEST(IgnoreCheckWithScan, TheStatusTakesItAndNamesTheSameFile) {
  test::isolate_environment();
  TestRepo repo;
  for (int i = 0; i < 4; ++i) fs::create_directories(repo.path() / ("fill" + std::to_string(i)));
  add_filler(repo);
  repo.write("sub/kept.txt", "k\n");
  repo.commit_all("first");
  auto changes = std::make_shared<git::ChangeLog>(repo.path());
  git::StatusCache cache(changes);
  const struct {
    std::string name;
    std::function<void()> place;
    std::string error;
  } steps[] = {
      {"readable", [] {}, ""},
      {"tracked folder", [&] { repo.write("sub/.gitignore", "a\n\f\n"); },
       "Cannot read sub/.gitignore: line 2 starts with a form feed or vertical tab, which "
       "Git's ignore rules cannot hold"},
      {"untracked folder", [&] {
         repo.remove("sub/.gitignore");
         repo.write("new/deeper/.gitignore", "\v\n");
       },
       "Cannot read new/deeper/.gitignore: line 1 starts with a form feed or vertical tab, "
       "which Git's ignore rules cannot hold"},
      {"ignored folder", [&] { repo.write(".gitignore", "new/\n"); }, ""},
  };
  for (const auto& step : steps) {
    step.place();
    auto handle = test::open_fixture(repo.path());
    EXPECT_EQ(test::answer_within_bound(
                  [&] { return error_of(git::check_ignore_sources(handle.get())); }),
              step.error)
        << step.name;
    const std::string status = test::answer_within_bound([&] {
      auto answer = git::get_status(handle.get());
      return answer ? std::string() : answer.error();
    });
    EXPECT_EQ(status, step.error) << step.name;
    const std::string cached = test::answer_within_bound([&] {
      auto rows = cache.rows(handle.get());
      return rows ? std::string() : rows.error();
    });
    EXPECT_EQ(cached, step.error) << step.name;
    EXPECT_EQ(cache.last_ignore_check(), "with the scan") << step.name;
  }
}

}  // namespace
}  // namespace vantrel
