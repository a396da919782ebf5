// Seeded random working-tree operations; after each one the status of the repository kept
// open (cache and watcher), a fresh open's and libgit2's whole scan must be the same, and
// equal to git's own where git and libgit2 report alike. A failure names the seed and the
// operations that led to it; VANTREL_TEST_SEED=N runs one more trial with seed N.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "status_answers.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::commands::test;
using vantrel::test::TestRepo;

// A count, not a time: a seed replays the same run on any machine.
constexpr int kOperations = 100;

// The ways an answer can be reached; each must be taken at least once by every trial.
const char* const kWays[] = {"narrowed", "kept", "whole", "candidates", "fresh candidates"};
const char* const kFolders[] = {"", "a", "a/b", "c", "d", "d/x", "d/x/y", "d/x/y/m", "inner"};
const char* const kNames[] = {"f", "g.txt", "h.log", "y", "keep.log", "k.tmp", "b"};
// The last matching rule wins in git, so `*.log` then `!keep.log` lists keep.log while the reverse
// order hides it. The patterns match names above: `/c` is tied to the folder of its ignore file
// and `x/` matches folders only.
const char* const kPatterns[] = {"*.log", "!keep.log", "y", "!*/", "x/", "*.tmp", "!b", "/c", "m"};

// The write in `operate` and the removal in `TearDown` need the same path, so repeated calls must
// give one home folder.
fs::path xdg_ignore() { return vantrel::test::isolate_environment() / ".config" / "git" / "ignore"; }

// One seeded run on a repository of its own: the constructor builds the starting tree, `run`
// alternates a random operation with a comparison. All random choices draw from `rng_`, so an
// added, dropped or moved draw changes what an existing seed does from there on.
class Trial {
 public:
  explicit Trial(unsigned seed) : seed_(seed), rng_(seed) {
    // 1100 tracked files that `entries` skips, so the operations do not pick them; they keep the
    // tree large enough for the candidate scan.
    for (int folder = 0; folder < 11; ++folder) {
      for (int file = 0; file < 100; ++file) {
        repo_.write("fill/" + std::to_string(folder) + "/f" + std::to_string(file), "x\n");
      }
    }
    for (const char* folder : {"a", "a/b", "c", "d/x/y/m"}) {
      for (const char* name : {"f", "g.txt"}) repo_.write(join(folder, name), "one\n");
    }
    repo_.write("d/.gitignore", "y\n");
    repo_.write("top.txt", "t\n");
    repo_.write("inner/f", "1\n");
    // `inner` needs a commit before the outer one is made: git records a nested repository as a
    // gitlink to its HEAD and refuses to add one without commits.
    vantrel::test::run_git(repo_.path() / "inner", {"init", "-q", "-b", "main"});
    vantrel::test::run_git(repo_.path() / "inner", {"add", "f"});
    vantrel::test::run_git(repo_.path() / "inner", {"commit", "-qm", "inner"});
    repo_.commit_all("start");
  }

  void run() {
    LongLived kept(repo_.path());
    std::map<std::string, int> ways;
    if (!agree(kept, "the open", ways)) return;
    int operations = 0;
    for (int step = 0; step < kOperations; ++step) {
      std::string done;
      try {
        done = operate();
      } catch (const std::exception& error) {  // an operation the tree does not allow now
        // An operation may throw halfway, after removing a file but before writing below it, so
        // the tree is compared all the same.
        done = std::string("refused: ") + error.what();
      }
      if (!agree(kept, "step " + std::to_string(step) + ": " + done, ways)) return;
      operations = step + 1;
    }
    std::printf("seed %u: %d operations\n", seed_, operations);
    // The shortcuts were taken: switching one off fails here.
    for (const char* way : kWays) {
      // `ways[way]` adds a missing way with 0, so one not taken fails here. The map counts the
      // kept answers by their way and the fresh scans under "fresh " plus theirs.
      EXPECT_GT(ways[way], 0) << "seed " << seed_ << " never took the way " << way;
    }
  }

 private:
  static std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
  }
  // Gives 0 to n - 1; n must be at least 1, which is why the pickers below test for an empty list
  // first.
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // Up to three equal letters and a newline: a count of 2 and the letter b give "bb\n". With ten
  // possible texts an edit often keeps the size and sometimes the content.
  std::string text() { return std::string(static_cast<std::size_t>(roll(4)), 'a' + roll(3)) + "\n"; }

  // Paths in the working tree outside any repository's files, files and links only.
  std::vector<std::string> entries(bool folders) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(repo_.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = it->path().lexically_relative(repo_.path()).generic_string();
      if (it->path().filename() == ".git" || relative.rfind("fill/", 0) == 0 || relative == "fill") {
        it.disable_recursion_pending();
        continue;
      }
      // `is_directory` follows links, so a link to a folder needs the second test to count as a
      // file.
      if (it->is_directory(ec_) && !it->is_symlink(ec_)) {
        if (folders) found.push_back(relative);
      } else if (!folders) {
        found.push_back(relative);
      }
    }
    return found;
  }
  std::string any_file() {
    auto files = entries(false);
    return files.empty() ? "top.txt" : files[static_cast<std::size_t>(roll(static_cast<int>(files.size())))];
  }
  std::string any_folder() {
    auto folders = entries(true);
    return folders.empty() ? "a" : folders[static_cast<std::size_t>(roll(static_cast<int>(folders.size())))];
  }
  // The outcome is dropped: a command git refuses, such as adding an ignored path, leaves a tree
  // that `agree` compares as it is.
  void quiet_git(const std::vector<std::string>& args) { vantrel::test::run_git_status(repo_.path(), args); }
  void flag(const std::string& path) { incomparable_.insert(path); }

  // One random operation; gives what it did.
  std::string operate() {
    const fs::path root = repo_.path();
    switch (roll(22)) {
      case 0: case 1: case 2: {
        const std::string file = any_file();
        // Writing through a link would change its target instead, or create it.
        if (fs::is_symlink(root / file)) return "left link " + file;
        repo_.write(file, text());
        return "edited " + file;
      }
      case 3: {
        const std::string file = join(pick(kFolders), pick(kNames));
        if (fs::is_directory(root / file) || fs::is_symlink(root / file)) return "left " + file;
        repo_.write(file, text());
        return "wrote " + file;
      }
      case 4: {
        const std::string file = any_file();
        // `ec_` takes the error in place of an exception and is not read, so the text returned
        // tells what was tried.
        fs::remove(root / file, ec_);
        return "removed " + file;
      }
      case 5: {
        const std::string from = any_file();
        const std::string to = join(pick(kFolders), pick(kNames));
        fs::create_directories((root / to).parent_path(), ec_);
        fs::rename(root / from, root / to, ec_);
        return "renamed " + from + " to " + to;
      }
      case 6: {
        const std::string from = any_folder();
        const std::string to = join(pick(kFolders), std::string("r") + pick(kNames));
        // A folder cannot move into itself: `a` to `a/b/rf` is left out. `inner` stays where the
        // case for its repository looks for it.
        if (from == "inner" || to.rfind(from + "/", 0) == 0) return "left folder " + from;
        fs::create_directories((root / to).parent_path(), ec_);
        fs::rename(root / from, root / to, ec_);
        return "moved folder " + from + " to " + to;
      }
      case 7: {
        const std::string file = any_file();
        fs::remove(root / file, ec_);
        repo_.write(file + "/inside", text());
        return "made file " + file + " a folder";
      }
      case 8: {
        const std::string folder = any_folder();
        if (folder == "inner") return "left inner";
        fs::remove_all(root / folder, ec_);
        repo_.write(folder, text());
        return "made folder " + folder + " a file";
      }
      case 9: {
        const std::string file = any_file();
        const std::string target = pick(kNames);
        if (fs::path(file).filename() == target) return "left " + file;  // no link to itself
        fs::remove(root / file, ec_);
        // The target is relative to the link's own folder: `a/f` to `g.txt` means `a/g.txt`, which
        // may be missing.
        fs::create_symlink(target, root / file, ec_);
        return "made " + file + " a link";
      }
      case 10: {
        const std::string file = any_file();
        const std::string link = join(pick(kFolders), std::string("l") + pick(kNames));
        fs::create_directories((root / link).parent_path(), ec_);
        // Both names share one inode, so a later edit in place by either changes the other too, in
        // a folder where nothing was written.
        fs::create_hard_link(root / file, root / link, ec_);
        return "linked " + file + " as " + link;
      }
      case 11: {
        const std::string folder = pick(kFolders);
        std::string rules;
        // `roll(3)` gives 0 to 2 and the loop runs down to 0, so there are one to three rules.
        for (int i = roll(3); i >= 0; --i) rules += std::string(pick(kPatterns)) + "\n";
        if (folder == "inner") return "left inner's rules";
        repo_.write(join(folder, ".gitignore"), rules);
        return "rules in " + folder + ": " + rules;
      }
      case 12: {
        const std::string file = any_file();
        quiet_git({"add", "--", file});
        return "staged " + file;
      }
      case 13: {
        const std::string file = any_file();
        quiet_git({"add", "-N", "--", file});
        flag(file);
        return "intent to add " + file;
      }
      case 14: {
        const std::string file = any_file();
        quiet_git({"rm", "-q", "--cached", "--", file});
        return "unstaged as deleted " + file;
      }
      case 15: {
        const std::string file = any_file();
        const char* how[] = {"--assume-unchanged", "--skip-worktree", "--no-assume-unchanged",
                             "--no-skip-worktree"};
        const std::string chosen = pick(how);
        quiet_git({"update-index", chosen, "--", file});
        flag(file);
        return chosen + " " + file;
      }
      case 16: {
        // Version 4 stores paths compressed and version 2 in full; the entries are the same, so
        // the status must not change.
        const std::string version = roll(2) == 0 ? "4" : "2";
        quiet_git({"update-index", "--index-version", version});
        return "index version " + version;
      }
      case 17: {
        quiet_git({"add", "-A"});
        quiet_git({"commit", "-qm", "step", "--allow-empty", "--no-verify"});
        incomparable_.clear();
        return "committed everything";
      }
      case 18: {
        quiet_git({"commit", "-qam", "step", "--allow-empty", "--no-verify"});
        return "committed what was tracked";
      }
      case 19: {
        // The tracked repository taken out of its folder (a submodule never checked out, its
        // files left behind) and put back.
        const fs::path kept = root / ".git" / "kept-inner";
        const bool checked_out = fs::is_directory(root / "inner" / ".git");
        // `kept` must be free, or the rename would run into a repository already set aside. It
        // lies in the outer `.git`, which `entries` does not enter.
        if (roll(2) == 0 && checked_out && !fs::exists(kept)) {
          fs::rename(root / "inner" / ".git", kept);
          return "took inner's repository out";
        }
        if (!checked_out && fs::is_directory(kept) && fs::is_directory(root / "inner") &&
            !fs::is_symlink(root / "inner")) {
          fs::rename(kept, root / "inner" / ".git");
          return "put inner's repository back";
        }
        if (!checked_out) return "no inner repository";
        if (roll(2) == 0) {
          repo_.write("inner/" + std::string(pick(kNames)), text());
          return "edited inside inner";
        }
        // Moves the inner HEAD away from the commit the outer index records, which makes `inner`
        // modified even when its files are clean.
        vantrel::test::run_git_status(root / "inner", {"commit", "-qam", "i", "--allow-empty"});
        return "committed inside inner";
      }
      case 20: {
        const std::string file = any_file();
        struct stat info {};
        // `lstat` sees a link itself while `chmod` would follow it, so only regular files go on.
        // The flip takes 0644 to 0744 and back; the owner's execute bit is the one git tracks.
        if (::lstat((root / file).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "left " + file;
        ::chmod((root / file).c_str(), info.st_mode ^ S_IXUSR);
        return "toggled the mode of " + file;
      }
      default: {
        const std::string rules = std::string(pick(kPatterns)) + "\n";
        vantrel::test::write_file(xdg_ignore(), rules);
        return "outside ignore file: " + rules;
      }
    }
  }

  // Drops the lines of paths that git and libgit2 report differently (index flags).
  std::string comparable(const std::string& answer) {
    std::istringstream lines(answer);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      // A line is cut at its first space, so this needs paths without spaces, as the name lists
      // above give.
      const std::string path = line.substr(0, line.find(' '));
      if (incomparable_.count(path) == 0) kept += line + "\n";
    }
    return kept;
  }

  bool agree(LongLived& kept, const std::string& done, std::map<std::string, int>& ways) {
    history_.push_back(done);
    const std::string whole = whole_answer(repo_.path());
    const std::string cached = kept.answer();
    ++ways[kept.way()];
    auto repo = git::open_repo(repo_.path().string());
    // Stays like this if the open or the scan fails; it equals no list of rows, so the failure is
    // reported.
    std::string fresh = "error";
    if (repo) {
      // Called directly instead of through `fresh_answer`, because the scan also gives the way it
      // took.
      auto scanned = git::scan_whole_tree(repo->get(), false);
      if (scanned) {
        std::vector<git::FileChange> rows;
        for (const auto& entry : scanned->entries) rows.insert(rows.end(), entry.rows.begin(), entry.rows.end());
        fresh = test::rows_text(rows);
        ++ways["fresh " + scanned->way];
      }
    }
    const std::string git = git_answer(repo_.path());
    // The three libgit2 answers must match to the letter; flagged paths are left out only against
    // git, on both sides.
    const bool same = cached == whole && fresh == whole && comparable(git) == comparable(whole);
    if (!same) {
      std::string story;
      for (const auto& line : history_) story += "  " + line + "\n";
      ADD_FAILURE() << "seed " << seed_ << " after " << done << " (kept answer took the way "
                    << kept.way() << ")\nwhole scan:\n" << whole << "kept:\n" << cached
                    << "fresh:\n" << fresh << "git:\n" << git << "operations:\n" << story;
    }
    return same;
  }

  unsigned seed_;
  std::mt19937 rng_;
  TestRepo repo_;
  std::error_code ec_;
  std::set<std::string> incomparable_;
  std::vector<std::string> history_;
};

class StatusDifferentialTest : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { vantrel::test::isolate_environment(); }
  // The isolated home outlasts a trial, so a rule left there would hide files from the next seed.
  void TearDown() override { fs::remove(xdg_ignore()); }
};

TEST_P(StatusDifferentialTest, EveryWayGivesTheWholeScansAnswer) { Trial(GetParam()).run(); }

std::vector<unsigned> seeds() {
  std::vector<unsigned> chosen = {1, 2, 3};
  // Text that is no number gives seed 0, and a seed already listed runs a second time.
  if (const char* extra = std::getenv("VANTREL_TEST_SEED")) chosen.push_back(static_cast<unsigned>(std::strtoul(extra, nullptr, 10)));
  return chosen;
}

INSTANTIATE_TEST_SUITE_P(Seeds, StatusDifferentialTest, ::testing::ValuesIn(seeds()));

}  // namespace
}  // namespace vantrel::commands
