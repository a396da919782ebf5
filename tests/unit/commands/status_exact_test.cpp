// A repository kept open answers its status exactly as git does, whichever way the answer was
// reached, in the cases where a kept answer is easiest to get wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "git/change/staging.hpp"
#include "status_answers.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::commands::test;
using vantrel::test::TestRepo;
using vantrel::test::write_file;

// Files enough for a whole scan to look only at what may have changed.
void fill(const TestRepo& repo) {
  for (int folder = 0; folder < 12; ++folder) {
    for (int file = 0; file < 100; ++file) {
      repo.write("fill/" + std::to_string(folder) + "/f" + std::to_string(file), "x\n");
    }
  }
}

// A repository at `inner` inside `repo`, with one commit.
void make_inner_repository(const TestRepo& repo, const std::string& inner) {
  repo.write(inner + "/f", "1\n");
  vantrel::test::run_git(repo.path() / inner, {"init", "-q", "-b", "main"});
  vantrel::test::run_git(repo.path() / inner, {"add", "f"});
  // The commit is needed for the outer repository to take the folder as a gitlink, which records
  // the inner HEAD.
  vantrel::test::run_git(repo.path() / inner, {"commit", "-qm", "inner"});
}

// One change made to the repository while it is kept open. `way` is checked besides the answer,
// because a right answer from a full scan would hide that the shortcut was lost.
struct Step {
  std::string name;
  std::function<void(const TestRepo&)> change;
  std::string way;  // the way the kept answer must take; empty: any
};

// `setup` runs before the repository is opened and the steps after it, in order, each on the tree
// the one before left behind.
struct Case {
  std::string name;
  std::function<void(const TestRepo&)> setup;
  std::vector<Step> steps;
  bool large = false;  // with enough files for the candidate scan
};

fs::path global_config() { return vantrel::test::isolate_environment() / ".gitconfig"; }
fs::path xdg_ignore() { return vantrel::test::isolate_environment() / ".config" / "git" / "ignore"; }

const Case kCases[] = {
    {"a repository committed as a gitlink without .gitmodules, changed inside",
     [](const TestRepo& repo) {
       make_inner_repository(repo, "inner");
       repo.git({"add", "inner"});
       repo.git({"commit", "-qm", "gitlink"});
     },
     {{"a file inside it edited", [](const TestRepo& repo) { repo.write("inner/f", "2\n"); }, "narrowed"},
      {"edited back", [](const TestRepo& repo) { repo.write("inner/f", "1\n"); }, "narrowed"},
      {"a commit inside it",
       [](const TestRepo& repo) {
         // The commit is empty, so no file inside changes: the row for `inner` can come only from
         // its HEAD differing from the recorded commit.
         vantrel::test::run_git(repo.path() / "inner", {"commit", "-qm", "e", "--allow-empty"});
       }, "narrowed"}},
     true},
    {"a submodule with .gitmodules whose HEAD moves where no watcher sees it",
     [](const TestRepo& repo) {
       make_inner_repository(repo, "mod");
       repo.write(".gitmodules", "[submodule \"mod\"]\n\tpath = mod\n\turl = ./mod\n");
       repo.git({"add", "mod", ".gitmodules"});
       repo.git({"commit", "-qm", "submodule"});
       // Its repository lives inside the outer `.git`, as a cloned submodule's does.
       fs::rename(repo.path() / "mod" / ".git", repo.path() / ".git" / "mod-repo");
       write_file(repo.path() / "mod" / ".git", "gitdir: ../.git/mod-repo\n");
       // The path in the `.git` file counts from `mod`, but this one counts from the repository
       // folder: `.git/mod-repo/../../mod` leads back to `mod`.
       vantrel::test::run_git(repo.path() / "mod", {"config", "core.worktree", "../../mod"});
     },
     {{"a file elsewhere edited", [](const TestRepo& repo) { repo.write("fill/3/f7", "y\n"); }, "narrowed"},
      {"a commit inside the submodule",
       [](const TestRepo& repo) {
         // Writes under `.git/mod-repo` and nothing in `mod`, so the narrowed answer has to look
         // at the submodule's HEAD without a change being reported there.
         vantrel::test::run_git(repo.path() / "mod", {"commit", "-qm", "e", "--allow-empty"});
       }, "narrowed"}},
     true},
    {"the XDG ignore file gains a pattern while the repository is open",
     [](const TestRepo& repo) { repo.write("a/keep.txt", "k\n"); repo.commit_all("a"); },
     {{"an untracked log file", [](const TestRepo& repo) { repo.write("a/new.log", "l\n"); }, "narrowed"},
      {"the ignore file gains *.log", [](const TestRepo&) { write_file(xdg_ignore(), "*.log\n"); }, ""},
      {"nothing changed since", [](const TestRepo&) {}, "kept"}}},
    {"core.excludesFile names a file that gains a pattern while the repository is open",
     [](const TestRepo& repo) {
       repo.write("a/keep.txt", "k\n");
       repo.commit_all("a");
       // Names a file that does not exist yet. It is placed in `.git`, where it does not show up
       // as an untracked file itself.
       write_file(global_config(), "[core]\n\texcludesFile = " + (repo.path() / ".git" / "outside-ignore").string() + "\n");
     },
     {{"an untracked log file", [](const TestRepo& repo) { repo.write("a/new.log", "l\n"); }, ""},
      {"the ignore file gains *.log",
       [](const TestRepo& repo) { write_file(repo.path() / ".git" / "outside-ignore", "*.log\n"); }, ""},
      {"the setting names another file",
       [](const TestRepo& repo) {
         // `*.txt` does not match a/new.log, so the untracked row hidden by the step before comes
         // back; a/keep.txt is tracked and unaffected by ignore rules.
         write_file(repo.path() / ".git" / "other-ignore", "*.txt\n");
         write_file(global_config(), "[core]\n\texcludesFile = " + (repo.path() / ".git" / "other-ignore").string() + "\n");
       }, ""}}},
    {"a folder ignored by a nested rule, re-included by a negation, holding a tracked file",
     [](const TestRepo& repo) {
       // The negation matches any folder, but the rule in `d` is nearer to `d/x/y` and git lets
       // the nearer file win.
       repo.write(".gitignore", "!*/\n");
       repo.write("d/.gitignore", "y\n");
       repo.write("d/x/y/k/tracked.txt", "t\n");
       repo.git({"add", ".gitignore", "d/.gitignore", "fill"});
       // Needs `-f`, since git refuses to add a path below an ignored folder.
       repo.git({"add", "-f", "d/x/y/k/tracked.txt"});
       repo.git({"commit", "-qm", "nested rules"});
     },
     {{"an untracked file below the ignored folder",
       [](const TestRepo& repo) { repo.write("d/x/y/m/a.txt", "a\n"); }, "narrowed"},
      {"another one beside the tracked file",
       [](const TestRepo& repo) { repo.write("d/x/y/k/b.txt", "b\n"); }, "narrowed"},
      {"the tracked file edited", [](const TestRepo& repo) { repo.write("d/x/y/k/tracked.txt", "u\n"); },
       "narrowed"}},
     true},
    {"a file edited through a hard link in another folder",
     [](const TestRepo& repo) {
       repo.write("a/one.txt", "1\n");
       fs::create_directories(repo.path() / "b");
       // One inode under two names. The later write to b/two.txt changes a/one.txt as well, though
       // nothing is written under that name, and both rows have to appear.
       fs::create_hard_link(repo.path() / "a/one.txt", repo.path() / "b/two.txt");
       repo.commit_all("linked");
     },
     {{"edited through the other name", [](const TestRepo& repo) { repo.write("b/two.txt", "22\n"); },
       "narrowed"},
      {"a third name made after the open",
       [](const TestRepo& repo) {
         fs::create_directories(repo.path() / "c");
         // After the edit through this name in the next step, a/one.txt and b/two.txt are modified
         // and c/three.txt is untracked, all from one write.
         fs::create_hard_link(repo.path() / "b/two.txt", repo.path() / "c/three.txt");
       }, ""},
      {"edited through the third name", [](const TestRepo& repo) { repo.write("c/three.txt", "333\n"); },
       "narrowed"}}},
    {"edits at the top folder",
     [](const TestRepo& repo) { repo.write("top.txt", "t\n"); repo.commit_all("top"); },
     {{"a tracked file at the top edited", [](const TestRepo& repo) { repo.write("top.txt", "u\n"); },
       "narrowed"},
      {"a new file and a new folder at the top",
       [](const TestRepo& repo) { repo.write("new.txt", "n\n"); repo.write("newdir/n", "n\n"); },
       "narrowed"},
      {"a tracked folder moved out of the tree",
       [](const TestRepo& repo) { fs::rename(repo.path() / "fill" / "2", repo.path() / ".git" / "away"); },
       "narrowed"},
      {"an ignore file at the top", [](const TestRepo& repo) { repo.write(".gitignore", "*.txt\n"); },
       "candidates"}},
     true},
    {"the repository's folder replaced while it is open",
     [](const TestRepo& repo) { repo.write("sub/deep/d.txt", "d\n"); repo.commit_all("deep"); },
     {{"moved away and a copy put back",
       [](const TestRepo& repo) {
         const fs::path away = repo.path().string() + ".away";
         // The path stays while the folder behind it becomes another one, so handles and watches
         // opened on the old folder no longer belong to what the path names.
         fs::rename(repo.path(), away);
         fs::copy(away, repo.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         fs::remove_all(away);
       }, ""},
      {"a file deep inside edited", [](const TestRepo& repo) { repo.write("sub/deep/d.txt", "1\n"); },
       "narrowed"},
      {"deleted, cloned anew and a file deep inside edited",
       [](const TestRepo& repo) {
         const fs::path away = repo.path().string() + ".away";
         fs::rename(repo.path(), away);
         // Run from the parent, as the repository's folder is gone at this point. The clone holds
         // what was committed, so d.txt is back to "d\n" before the write below.
         vantrel::test::run_git(away.parent_path(), {"clone", "-q", away.string(), repo.path().string()});
         fs::remove_all(away);
         // Made before the next answer is asked for, in the deepest folder of the new tree; the
         // step after it must be narrowed again, which needs changes there to be noticed.
         repo.write("sub/deep/d.txt", "2\n");
       }, ""},
      {"edited again", [](const TestRepo& repo) { repo.write("sub/deep/d.txt", "3\n"); }, "narrowed"}}},
};

// GoogleTest finds this by the namespace of `Case`, so the two must stay together; without it a
// failure prints the raw bytes of the struct.
void PrintTo(const Case& each, std::ostream* out) { *out << each.name; }

class StatusExactTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { vantrel::test::isolate_environment(); }
  void TearDown() override {
    fs::remove(global_config());
    fs::remove(xdg_ignore());
  }
};

TEST_P(StatusExactTest, EveryAnswerIsGits) {
  const Case& each = GetParam();
  TestRepo repo;
  // Filled before the setup, because a setup may add `fill` by name.
  if (each.large) {
    fill(repo);
    repo.commit_all("filled");
  }
  each.setup(repo);
  // Opened after the setup, so the steps alone are changes made under a kept repository. If the
  // first answer is already wrong the steps would prove nothing, hence the assertion.
  LongLived kept(repo.path());
  ASSERT_EQ(kept.answer(), git_answer(repo.path()));
  for (const auto& step : each.steps) {
    SCOPED_TRACE(step.name);
    step.change(repo);
    const std::string expected = git_answer(repo.path());
    EXPECT_EQ(kept.answer(), expected);
    if (!step.way.empty()) {
      EXPECT_EQ(kept.way(), step.way);
    }
    EXPECT_EQ(fresh_answer(repo.path()), expected);
    EXPECT_EQ(whole_answer(repo.path()), expected);
  }
}

// Test names may hold only letters, digits and underscores, so the case's number stands in for its
// title; it follows the order of `kCases`, and inserting a case renames the later ones.
INSTANTIATE_TEST_SUITE_P(Cases, StatusExactTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// An index libgit2 cannot read (a split index, as git writes it) is answered by a repository
// kept open as a fresh opening answers it: an error naming the cause, never rows read from half
// of it, also by the calls that change the index; once git writes a whole index again, both
// answer the rows.
TEST(KeptHandles, AnIndexLibgit2CannotReadIsAnsweredAsAFreshOpeningAnswersIt) {
  vantrel::test::isolate_environment();
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("sub/b.txt", "b\n");
  repo.write("sub/deep/c.txt", "c\n");
  repo.commit_all("first");
  LongLived kept(repo.path());
  ASSERT_EQ(kept.answer(), fresh_answer(repo.path()));
  struct Step {
    const char* name;
    std::function<void(const TestRepo&)> change;
    bool readable;
  };
  const Step steps[] = {
      {"split, then a file edited and staged",
       [](const TestRepo& r) {
         // Splits the index into a shared file and a small one that refers to it by the extension
         // `link`. A lower-case name marks an extension that a reader must understand or else
         // refuse the index.
         r.git({"update-index", "--split-index"});
         r.write("a.txt", "edited\n");
         r.git({"add", "a.txt"});
       },
       false},
      {"another file staged into the split index",
       [](const TestRepo& r) {
         r.write("sub/deep/c.txt", "edited\n");
         r.git({"add", "sub/deep/c.txt"});
       },
       false},
      {"a whole index again", [](const TestRepo& r) { r.git({"update-index", "--no-split-index"}); },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(repo);
    const std::string answer = kept.answer();
    // Error texts are compared too, so the kept handle has to fail for the same cause instead of
    // answering from an index read earlier.
    EXPECT_EQ(answer, fresh_answer(repo.path()));
    if (step.readable) {
      EXPECT_EQ(answer, git_answer(repo.path()));
    } else {
      EXPECT_NE(answer.find("error: Failed to get status: unsupported mandatory extension: 'link'"),
                std::string::npos) << answer;
    }
    // The step's name makes new content each time, so there is something to stage.
    repo.write("sub/b.txt", std::string(step.name) + "\n");
    auto for_changes = kept.cache().for_changes();
    ASSERT_TRUE(for_changes) << for_changes.error();
    const auto staged = git::stage_paths((*for_changes)->repo.get(), (*for_changes)->index, {"sub/b.txt"});
    // Staging from an index that could not be read in full could write one back without its other
    // entries, so it must be refused until the index is whole.
    EXPECT_EQ(staged.has_value(), step.readable) << (staged ? "" : staged.error());
    EXPECT_EQ(kept.answer(), fresh_answer(repo.path()));
  }
}

}  // namespace
}  // namespace vantrel::commands
