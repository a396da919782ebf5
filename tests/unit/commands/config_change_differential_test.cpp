// Seeded random changes to the configuration (the repository's, the user's, files they include,
// settings added, changed and removed, includes added and dropped) interleaved with file edits;
// after each step the status, a diff and a staging on the handles the application keeps must
// answer as a handle opened afresh does. With the configuration check switched off, the kept
// handles keep settings libgit2 read once and some answer differs. A failure names the seed and
// the steps; VANTREL_TEST_SEED=N runs one more trial with seed N.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands/repository_cache.hpp"
#include "git/change/staging.hpp"
#include "git/diff/diff_patch.hpp"
#include "status_answers.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::commands::test;
using vantrel::test::TestRepo;

constexpr int kSteps = 60;

// The settings libgit2 keeps per handle that change what status, diff and staging answer.
struct Setting {
  const char* key;
  std::vector<const char*> values;
};
const Setting kSettings[] = {
    {"filemode", {"true", "false"}},
    {"autocrlf", {"true", "false", "input"}},
    {"ignorecase", {"true", "false"}},
    {"trustctime", {"true", "false"}},
    {"symlinks", {"true", "false"}},
    {"safecrlf", {"true", "false", "warn"}},
};
const char* const kFiles[] = {"tool.sh", "crlf.txt", "plain.txt", "Case.txt", "sub/deep.txt"};

// The configuration files a step may write, as the model holds them: settings, and the files
// each includes.
struct ConfigModel {
  std::map<std::string, std::string> core;
  std::vector<std::string> includes;
};

class Trial {
 public:
  Trial(unsigned seed, bool check) : seed_(seed), rng_(seed), check_(check) {
    home_ = vantrel::test::isolate_environment();
    repo_.write("tool.sh", "#!/bin/sh\necho\n");
    repo_.write("crlf.txt", "one\r\ntwo\r\n");
    repo_.write("plain.txt", "one\ntwo\n");
    repo_.write("Case.txt", "c\n");
    repo_.write("sub/deep.txt", "d\n");
    fs::create_symlink("plain.txt", repo_.path() / "link");
    repo_.commit_all("start");
    files_ = {{local(), {}}, {global(), {}}, {included("a"), {}}, {included("b"), {}}};
    files_[local()].core["longpaths"] = "true";
    for (const auto& [path, model] : files_) write_config(path, model);
  }
  ~Trial() {
    std::error_code ignored;
    fs::remove(global(), ignored);
    fs::remove_all(home_ / "inc", ignored);
  }

  // The number of steps whose answers differed.
  int run() {
    HandleChecks checks;
    checks.config = check_;
    // Every write has a stamp of its own: odd seeds tell changes by stamps alone, even seeds
    // also by the content of the files just written.
    if (seed_ % 2 == 1) checks.racy_margin = std::chrono::nanoseconds(0);
    LongLived kept(repo_.path(), checks);
    int differed = 0;
    for (int step = 0; step < kSteps; ++step) {
      const std::string done = operate();
      log_ += "step " + std::to_string(step) + ": " + done + "\n";
      const auto [kept_answers, fresh_answers] = answers(kept);
      if (kept_answers != fresh_answers) {
        ++differed;
        if (check_) {
          ADD_FAILURE() << "seed " << seed_ << ":\n" << log_ << "kept:\n" << kept_answers
                        << "fresh:\n" << fresh_answers;
          return differed;
        }
      }
    }
    std::printf("seed %u, check %d: %d of %d steps differed, %llu handles opened\n", seed_, int(check_),
                differed, kSteps, static_cast<unsigned long long>(kept.cache().openings()));
    return differed;
  }

 private:
  fs::path local() const { return repo_.path() / ".git" / "config"; }
  fs::path global() const { return home_ / ".gitconfig"; }
  fs::path included(const std::string& name) const { return home_ / "inc" / (name + ".cfg"); }

  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Written whole, in place or by a rename, with a modification time of its own, so that two
  // states of a file never share a stamp however fast the steps follow each other.
  void write_config(const fs::path& path, const ConfigModel& model) {
    std::string text = "[core]\n";
    if (path == local()) text += "\trepositoryformatversion = 0\n\tbare = false\n";
    for (const auto& [key, value] : model.core) text += "\t" + key + " = " + value + "\n";
    for (const auto& include : model.includes) text += include;
    fs::create_directories(path.parent_path());
    if (roll(2) == 0) {
      vantrel::test::write_file(path, text);
    } else {
      const fs::path temporary = path.string() + ".new";
      vantrel::test::write_file(temporary, text);
      fs::rename(temporary, path);
    }
    ++writes_;
    const timespec times[2] = {{1'600'000'000 + writes_, 0}, {1'600'000'000 + writes_, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  std::string operate() {
    const fs::path root = repo_.path();
    switch (roll(9)) {
      case 0: case 1: case 2: {
        auto& [path, model] = *std::next(files_.begin(), roll(static_cast<int>(files_.size())));
        const Setting& setting = kSettings[roll(std::size(kSettings))];
        std::string done;
        if (roll(4) == 0) {
          model.core.erase(setting.key);
          done = "removed core." + std::string(setting.key);
        } else {
          const char* value = setting.values[roll(static_cast<int>(setting.values.size()))];
          model.core[setting.key] = value;
          done = "core." + std::string(setting.key) + " = " + value;
        }
        write_config(path, model);
        return done + " in " + path.string();
      }
      case 3: {
        // An include added to the repository's or the user's file, or all of them dropped.
        const fs::path& from = roll(2) == 0 ? local() : global();
        ConfigModel& model = files_[from];
        if (roll(3) == 0) {
          model.includes.clear();
          write_config(from, model);
          return "dropped the includes of " + from.string();
        }
        const std::string name = roll(2) == 0 ? "a" : "b";
        const std::string forms[] = {
            "[include]\n\tpath = " + included(name).string() + "\n",
            "[include]\n\tpath = ~/inc/" + name + ".cfg\n",
            "[includeIf \"gitdir:" + root.string() + "/\"]\n\tpath = \"" + included(name).string() + "\"\n",
        };
        model.includes.push_back(forms[roll(3)]);
        write_config(from, model);
        return "included " + name + " from " + from.string() + ": " + model.includes.back();
      }
      case 4: {
        const fs::path file = roll(2) == 0 ? included("a") : global();
        std::error_code ignored;
        fs::remove(file, ignored);
        files_[file] = {};
        return "deleted " + file.string();
      }
      case 5: {
        struct stat info {};
        const std::string file = kFiles[roll(std::size(kFiles))];
        if (::lstat((root / file).c_str(), &info) != 0) return "left " + file;
        ::chmod((root / file).c_str(), info.st_mode ^ S_IXUSR);
        return "toggled the mode of " + file;
      }
      case 6: {
        const std::string file = kFiles[roll(std::size(kFiles))];
        const char* contents[] = {"one\r\ntwo\r\n", "one\ntwo\n", "x\r\ny\n", "#!/bin/sh\necho\n"};
        repo_.write(file, contents[roll(std::size(contents))]);
        return "rewrote " + file;
      }
      case 7: {
        // A name differing from a tracked one only in case, which core.ignorecase decides on.
        const bool made = !fs::exists(root / "case.txt") || roll(2) == 0;
        if (made) {
          fs::remove(root / "Case.txt");
          repo_.write("case.txt", "c\n");
        } else {
          fs::remove(root / "case.txt");
          repo_.write("Case.txt", "c\n");
        }
        return made ? "renamed Case.txt to case.txt" : "renamed case.txt to Case.txt";
      }
      default: {
        vantrel::test::run_git_status(root, {"reset", "-q"});
        return "unstaged everything";
      }
    }
  }

  // Status, the diff of each file, and at some steps the outcome of staging two files (its
  // answer and the entries it leaves), on the kept handles and on fresh ones.
  std::pair<std::string, std::string> answers(LongLived& kept) {
    RepositoryCache& cache = kept.cache();
    const fs::path root = repo_.path();
    std::string fresh_answers = "status:\n" + fresh_answer(root);
    std::string mine = "status:\n" + kept.answer();

    auto fresh = git::open_repo(root.string());
    if (!fresh) return {"error: " + fresh.error(), ""};
    for (const char* file : kFiles) {
      auto patch = git::working_patch_json(fresh->get(), file, false);
      fresh_answers += std::string(file) + ": " + (patch ? patch->text : patch.error()) + "\n";
    }
    {
      auto lease = cache.lease();
      if (!lease) return {"error: " + lease.error(), ""};
      for (const char* file : kFiles) {
        auto patch = git::working_patch_json(lease->get(), file, false);
        mine += std::string(file) + ": " + (patch ? patch->text : patch.error()) + "\n";
      }
    }

    // Not every step stages: a status after an unchanged index may be kept or narrowed.
    if (roll(3) != 0) return {mine, fresh_answers};
    const std::vector<std::string> paths = {kFiles[roll(std::size(kFiles))], kFiles[roll(std::size(kFiles))]};
    const fs::path index = root / ".git" / "index";
    const std::string before = vantrel::test::read_file(index);
    auto staged = git::stage_paths(fresh->get(), paths);
    fresh_answers += "stage: " + (staged ? std::string("ok") : staged.error()) + "\n" + entries();
    fresh.value().reset();
    // The index as it was, under a new name as another program writes it.
    vantrel::test::write_file(index.string() + ".back", before);
    fs::rename(index.string() + ".back", index);

    auto changes = cache.for_changes();
    if (!changes) return {"error: " + changes.error(), ""};
    auto kept_staged = git::stage_paths((*changes)->repo.get(), (*changes)->index, paths);
    mine += "stage: " + (kept_staged ? std::string("ok") : kept_staged.error()) + "\n" + entries();
    return {mine, fresh_answers};
  }

  std::string entries() {
    std::string out;
    vantrel::test::run_git_status(repo_.path(), {"ls-files", "-s"}, &out);
    return out;
  }

  unsigned seed_;
  std::mt19937 rng_;
  bool check_;
  fs::path home_;
  TestRepo repo_;
  std::map<fs::path, ConfigModel> files_;
  std::string log_;
  int writes_ = 0;
};

std::vector<unsigned> seeds() {
  std::vector<unsigned> chosen = {1, 2, 3, 4, 5};
  if (const char* extra = std::getenv("VANTREL_TEST_SEED")) chosen.push_back(static_cast<unsigned>(std::atoi(extra)));
  return chosen;
}

TEST(ConfigChangeDifferential, KeptHandlesAnswerAsFreshOnesAfterEveryConfigurationChange) {
  for (unsigned seed : seeds()) {
    Trial trial(seed, true);
    EXPECT_EQ(trial.run(), 0) << "seed " << seed;
  }
}

TEST(ConfigChangeDifferential, WithoutTheCheckKeptHandlesAnswerFromTheOldConfiguration) {
  int differed = 0;
  for (unsigned seed : seeds()) {
    Trial trial(seed, false);
    differed += trial.run();
  }
  EXPECT_GT(differed, 0);
}

}  // namespace
}  // namespace vantrel::commands
