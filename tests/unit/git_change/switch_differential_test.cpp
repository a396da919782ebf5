// Seeded random branch switches: the switch whose checkouts reach only the paths that differ
// between the two branches must leave exactly what the checkout of the whole tree leaves (the
// answer, every working file, the index, HEAD, the stash and the folder the links lead to).
// The two branches differ by files becoming folders and back, mode changes, links and
// case-only renames; the working folder holds changes, staged changes, untracked and ignored
// files in the way and links. A failure names the seed and what was done; VANTREL_TEST_SEED=N
// runs one more trial with seed N, VANTREL_TEST_VERBOSE prints each trial's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "change_fixture.hpp"
#include "git/change/branches.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

// A count, not a time: a seed replays the same run on any machine.
constexpr int kTrials = 20;

const char* const kFolders[] = {"", "a", "a/b", "c"};
const char* const kNames[] = {"f", "F", "g", "h.log", "b"};

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Each change throws when the tree does not allow it now (a file where its folder should be);
// the trial goes on without it.
// The test's own changes never reach through a link: a path below one is refused.
fs::path below(const fs::path& root, const std::string& relative) {
  fs::path at = root;
  for (const auto& part : fs::path(relative).parent_path()) {
    at /= part;
    if (fs::is_symlink(fs::symlink_status(at))) throw std::runtime_error("below a link");
  }
  return root / relative;
}

void write_file(const fs::path& root, const std::string& relative, const std::string& text) {
  const fs::path file = below(root, relative);
  fs::create_directories(file.parent_path());
  const auto status = fs::symlink_status(file);
  if (fs::is_directory(status) || fs::is_symlink(status)) fs::remove_all(file);
  test::write_file(file, text);
}

// Working files as they stand: type, executable bit, content or link target.
std::string snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (relative == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      entries[relative] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      entries[relative] = "folder";
    } else {
      const bool exec = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      entries[relative] = std::string(exec ? "exec " : "file ") + test::read_file(it->path());
    }
  }
  std::ostringstream out;
  for (const auto& [path, what] : entries) out << path << ": " << what << "\n";
  return out.str();
}

// Everything a switch can leave behind, from git's side and on disk.
std::string state_of(const fs::path& repo, const fs::path& outside) {
  auto git = [&](const std::vector<std::string>& args) { return test::run_git(repo, args); };
  return "files:\n" + snapshot(repo) + "status:\n" +
         git({"status", "--porcelain", "--untracked-files=all", "--ignored"}) + "index:\n" +
         git({"ls-files", "-s"}) + "head: " + git({"symbolic-ref", "HEAD"}) +
         "stash:\n" + git({"stash", "list"}) + "outside:\n" + snapshot(outside);
}

class Trial {
 public:
  explicit Trial(unsigned seed) : seed_(seed), rng_(seed) {}

  // False when the two ways differ (the test has failed then).
  bool run(std::map<std::string, int>& routes) {
    test::write_file(outside_ / "x", "outside\n");
    const fs::path root = repo_.path();
    write_file(root, ".gitignore", "*.log\n");
    for (int i = 0; i < 8; ++i) attempt([&] { write_file(root, any_path(), text()); });
    repo_.commit_all("main");
    repo_.git({"checkout", "-q", "-b", "other"});
    for (int i = 0; i < 6; ++i) attempt([&] { change_branch(root); });
    repo_.git({"add", "-A", "-f"});
    repo_.git({"commit", "-q", "--allow-empty", "-m", "other"});
    repo_.git({"checkout", "-q", "-f", "main"});
    repo_.git({"clean", "-q", "-f", "-d", "-x"});
    for (int i = pick(4); i > 0; --i) attempt([&] { change_working_folder(root); });

    test::TempDir copies;
    const fs::path narrowed = copies / "narrowed";
    const fs::path whole = copies / "whole";
    fs::copy(root, narrowed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(root, whole, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string outside_before = snapshot(outside_.path());

    SwitchRoute route;
    const std::string narrowed_answer = switch_at(narrowed, CheckoutReach::changed_paths, &route);
    const std::string narrowed_state = state_of(narrowed, outside_.path());
    const std::string whole_answer = switch_at(whole, CheckoutReach::whole_tree, nullptr);
    const std::string whole_state = state_of(whole, outside_.path());
    EXPECT_EQ(snapshot(outside_.path()), outside_before) << "seed " << seed_ << done_;
    auto way = [](CheckoutReach reach) {
      return reach == CheckoutReach::changed_paths ? "narrowed" : "whole";
    };
    routes[std::string("look ") + way(route.look)]++;
    if (narrowed_answer.starts_with("ok")) routes[std::string("checkout ") + way(route.checkout)]++;
    if (std::getenv("VANTREL_TEST_VERBOSE") != nullptr) {
      std::printf("seed %u: %s%s\n", seed_, narrowed_answer.c_str(), done_.c_str());
    }
    EXPECT_EQ(narrowed_answer, whole_answer) << "seed " << seed_ << done_;
    EXPECT_EQ(narrowed_state, whole_state) << "seed " << seed_ << done_;
    return narrowed_answer == whole_answer && narrowed_state == whole_state;
  }

 private:
  std::string switch_at(const fs::path& repo, CheckoutReach reach, SwitchRoute* route) {
    auto handle = test::open_lg2(repo);
    auto answer = switch_to_branch(handle.get(), "other", reach, route);
    std::string text = answer ? (*answer ? "ok stashed" : "ok") : "error " + answer.error();
    // The error may name the repository's own folder.
    const std::string folder = repo.string();
    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder)) {
      text.replace(at, folder.size(), "<repo>");
    }
    return text;
  }

  void attempt(const std::function<void()>& change) {
    try {
      change();
    } catch (const std::exception&) {
      done_ += " (refused)";
    }
  }

  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng_); }
  std::string any_path() {
    return join(kFolders[pick(std::size(kFolders))], kNames[pick(std::size(kNames))]);
  }
  std::string text() { return "t" + std::to_string(pick(3)) + "\n"; }
  // A file (or link) in the working folder, tracked or not.
  std::string any_file(const fs::path& root) {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
      } else if (!fs::is_directory(it->symlink_status())) {
        files.push_back(it->path().lexically_relative(root).string());
      }
    }
    if (files.empty()) throw std::runtime_error("no file");
    return files[pick(files.size())];
  }
  void note(const std::string& what) { done_ += "\n  " + what; }

  void chmod_x(const fs::path& root, const std::string& relative) {
    const fs::path file = below(root, relative);
    if (fs::is_symlink(fs::symlink_status(file))) throw std::runtime_error("a link");
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
  }

  // The other branch: files changed, removed, added, made executable, turned into links,
  // into folders and back, renamed by case.
  void change_branch(const fs::path& root) {
    const int kind = pick(7);
    if (kind == 0) {
      const std::string path = any_path();
      note("other: write " + path);
      write_file(root, path, text());
    } else if (kind == 1) {
      const std::string path = any_file(root);
      note("other: remove " + path);
      fs::remove(below(root, path));
    } else if (kind == 2) {
      const std::string path = any_file(root);
      note("other: chmod +x " + path);
      chmod_x(root, path);
    } else if (kind == 3) {
      const std::string path = any_file(root);
      const std::string target = pick(2) == 0 ? "x" : (outside_ / "x").string();
      note("other: link " + path + " -> " + target);
      fs::remove(below(root, path));
      fs::create_symlink(target, root / path);
    } else if (kind == 4) {
      const std::string path = any_file(root);
      note("other: file " + path + " becomes a folder");
      fs::remove(below(root, path));
      write_file(root, path + "/f", text());
    } else if (kind == 5) {
      const std::string folder = kFolders[1 + pick(std::size(kFolders) - 1)];
      note("other: folder " + folder + " becomes a file");
      fs::remove_all(below(root, folder));
      write_file(root, folder, text());
    } else {
      const std::string path = any_file(root);
      const fs::path name = fs::path(path).filename();
      std::string flipped = name.string();
      for (auto& c : flipped) c = std::islower(c) ? std::toupper(c) : std::tolower(c);
      const std::string renamed = (fs::path(path).parent_path() / flipped).string();
      note("other: rename " + path + " to " + renamed);
      fs::rename(below(root, path), below(root, renamed));
    }
  }

  // The working folder on main: edits (staged or not), removals, mode changes, and untracked,
  // ignored, folder and link entries where either branch has something.
  void change_working_folder(const fs::path& root) {
    const int kind = pick(7);
    if (kind == 0 || kind == 1) {
      const std::string path = any_file(root);
      note(std::string("work: edit ") + (kind == 1 ? "and stage " : "") + path);
      write_file(root, path, "edited " + text());
      if (kind == 1) test::run_git_status(root, {"add", "--", path});
    } else if (kind == 2) {
      const std::string path = any_path();
      note("work: untracked or ignored " + path);
      write_file(root, path, "mine\n");
    } else if (kind == 3) {
      const std::string path = any_path();
      note("work: untracked folder " + path);
      write_file(root, path + "/u", "mine\n");
    } else if (kind == 4) {
      const std::string path = any_file(root);
      note("work: remove " + path);
      fs::remove(below(root, path));
    } else if (kind == 5) {
      const std::string path = any_file(root);
      note("work: chmod +x " + path);
      chmod_x(root, path);
    } else {
      const std::string path = any_path();
      note("work: link " + path + " to the outside folder");
      const fs::path link = below(root, path);
      if (fs::exists(fs::symlink_status(link))) fs::remove_all(link);
      fs::create_directories(link.parent_path());
      fs::create_symlink(outside_.path(), link);
    }
  }

  unsigned seed_;
  std::mt19937 rng_;
  TestRepo repo_;
  test::TempDir outside_;
  std::string done_;
};

TEST(SwitchDifferential, NarrowedCheckoutLeavesWhatTheWholeTreeCheckoutLeaves) {
  std::vector<unsigned> seeds;
  for (unsigned seed = 1; seed <= kTrials; ++seed) seeds.push_back(seed);
  if (const char* extra = std::getenv("VANTREL_TEST_SEED")) {
    seeds.push_back(static_cast<unsigned>(std::strtoul(extra, nullptr, 10)));
  }
  std::map<std::string, int> routes;
  int trials = 0;
  for (unsigned seed : seeds) {
    Trial trial(seed);
    if (!trial.run(routes)) break;
    ++trials;
  }
  std::printf("%d trials:", trials);
  for (const auto& [route, count] : routes) std::printf(" %s %d,", route.c_str(), count);
  std::printf("\n");
  // The narrowed route was taken by both steps: switching it off fails here.
  EXPECT_GT(routes["look narrowed"], 0);
  EXPECT_GT(routes["checkout narrowed"], 0);
}

// A table of working folders against a branch that changes a file, adds one and brings an
// ignored file: the narrowed switch answers and leaves what the whole-tree one does.
TEST(SwitchDifferential, ATableOfWorkingFoldersAnswersAsTheWholeTree) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  } cases[] = {
      {"nothing to stash", [](const fs::path&) {}},
      {"a change the branch leaves alone",
       [](const fs::path& root) { test::write_file(root / "b/g", "edited\n"); }},
      {"a change to a file the branch changes",
       [](const fs::path& root) { test::write_file(root / "a/f", "edited\n"); }},
      {"an ignored file where the branch brings one",
       [](const fs::path& root) { test::write_file(root / "x.log", "mine\n"); }},
      // Not the status's to list, but in the way all the same.
      {"an empty folder where the branch brings a file",
       [](const fs::path& root) { fs::create_directories(root / "c/new"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    const fs::path root = repo.path();
    test::write_file(root / ".gitignore", "*.log\n");
    test::write_file(root / "a/f", "1\n");
    test::write_file(root / "b/g", "1\n");
    repo.commit_all("main");
    repo.git({"checkout", "-q", "-b", "other"});
    test::write_file(root / "a/f", "2\n");
    test::write_file(root / "c/new", "n\n");
    test::write_file(root / "x.log", "theirs\n");
    repo.git({"add", "-A", "-f"});
    repo.git({"commit", "-q", "-m", "other"});
    repo.git({"checkout", "-q", "main"});
    c.prepare(root);

    test::TempDir copies, outside;
    const fs::path narrowed = copies / "narrowed";
    const fs::path whole = copies / "whole";
    fs::copy(root, narrowed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(root, whole, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto switch_at = [](const fs::path& at, CheckoutReach reach, SwitchRoute* route) {
      auto handle = test::open_lg2(at);
      auto answer = switch_to_branch(handle.get(), "other", reach, route);
      return answer ? (*answer ? std::string("ok stashed") : std::string("ok"))
                    : "error " + answer.error();
    };
    SwitchRoute route;
    EXPECT_EQ(switch_at(narrowed, CheckoutReach::changed_paths, &route),
              switch_at(whole, CheckoutReach::whole_tree, nullptr));
    EXPECT_EQ(state_of(narrowed, outside.path()), state_of(whole, outside.path()));
  }
}

}  // namespace
}  // namespace vantrel::git
