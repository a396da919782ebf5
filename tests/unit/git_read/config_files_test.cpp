// The configuration files a handle read: which files (includes found as git's syntax writes
// them, resolved as libgit2 resolves them), and that any change to any of them, including a
// file appearing or going, is told, by content too where a stamp may not tell.
#include "git/open/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git/open/repository.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

TEST(IncludedConfigPaths, FindsIncludesAsGitReadsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> paths;
    bool on_branch = false;
  };
  const Case cases[] = {
      {"[include]\n\tpath = a.cfg\n", {"a.cfg"}},
      {"[Include]\n\tPATH = \"with space.cfg\" # comment\n", {"with space.cfg"}},
      {"[includeIf \"gitdir:/x/\"]\n path = b ; comment\n", {"b"}},
      {"[include] path = same-line\n", {"same-line"}},
      {"[include]\npath = a\\\nb   \n", {"ab"}},
      {"[include]\npath = \"q\\\"x\"\r\n", {"q\"x"}},
      {"[includeIf \"onbranch:main\"]\npath = c\n", {"c"}, true},
      {"[core]\n\tfilemode = false\n[include]\n\tpath = one\n\tpath = two\n", {"one", "two"}},
      // Not includes: another section's key, a subsection of include, comments.
      {"[core]\n path = no\n[include \"sub\"]\n path = no\n[include.sub]\n path = no\n", {}},
      {"# [include]\n; path = no\n[include]\n# path = no\n", {}},
      {"[core]\n\tx = \"[include]\n\tpath = no\"\n", {}},
  };
  for (const Case& entry : cases) {
    bool on_branch = false;
    EXPECT_EQ(included_config_paths(entry.text, on_branch), entry.paths) << entry.text;
    EXPECT_EQ(on_branch, entry.on_branch) << entry.text;
  }
}

void set_old_times(const fs::path& file) {
  const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Each change to any file read, the nested included one, a missing one appearing, one going,
// is told; nothing is told while nothing changes.
TEST(ConfigFiles, TellsAChangeToAnyFileTheHandleRead) {
  const fs::path home = test::isolate_environment();
  TestRepo repo;
  const fs::path local = repo.path() / ".git" / "config";
  const fs::path first = repo.path() / ".git" / "inc" / "first.cfg";
  const fs::path second = home / "vantrel-config-files-second.cfg";
  const fs::path global = home / ".gitconfig";
  std::error_code ignored;
  fs::remove(global, ignored);
  test::write_file(first, "[include]\n\tpath = ~/vantrel-config-files-second.cfg\n");
  test::write_file(second, "[core]\n\tfilemode = false\n");
  repo.git({"config", "include.path", "inc/first.cfg"});
  auto opened = open_repo(repo.path_string());
  ASSERT_TRUE(opened);

  // Each change gives the file it changed.
  const std::vector<std::pair<std::string, std::function<fs::path()>>> changes = {
      {"the repository's file", [&] { test::write_file(local, test::read_file(local) + "\n"); return local; }},
      {"the included file", [&] { test::write_file(first, test::read_file(first) + "\n"); return first; }},
      {"the file it includes", [&] { test::write_file(second, "[core]\n\tfilemode = true\n"); return second; }},
      {"the user's file appearing", [&] { test::write_file(global, "[core]\n"); return global; }},
      {"the user's file going", [&] { fs::remove(global); return global; }},
      {"the included file replaced", [&] {
         test::write_file(first.string() + ".new", test::read_file(first));
         fs::rename(first.string() + ".new", first);
         return first;
       }},
  };
  for (const auto& [name, change] : changes) {
    for (const fs::path& file : {local, first, second, global}) {
      if (fs::exists(file)) set_old_times(file);
    }
    // No margin: the times just set are the test's own, not a race.
    const ConfigFiles files =
        ConfigFiles::read(opened->get(), file_clock_now_ns(), std::chrono::nanoseconds(0));
    const auto paths = files.paths();
    for (const fs::path& file : {local, first, second, global}) {
      EXPECT_NE(std::find(paths.begin(), paths.end(), file), paths.end()) << file;
    }
    EXPECT_FALSE(files.racy());
    EXPECT_TRUE(files.unchanged()) << name;
    const fs::path changed = change();
    if (fs::exists(changed)) set_old_times(changed);  // the modification time alone tells nothing
    EXPECT_FALSE(files.unchanged()) << name;
  }
  fs::remove(second, ignored);
}

// A file changed close to the opening may change again without its stamp showing it: its
// content is kept with the reading, compared at each check and part of the reading's text.
TEST(ConfigFiles, AFileChangedCloseToTheOpeningIsComparedByContent) {
  TestRepo repo;
  auto opened = open_repo(repo.path_string());
  ASSERT_TRUE(opened);
  const std::int64_t before = file_clock_now_ns();
  repo.git({"config", "core.filemode", "false"});
  const ConfigFiles files = ConfigFiles::read(opened->get(), before);
  EXPECT_TRUE(files.racy());
  EXPECT_TRUE(files.unchanged());
  EXPECT_EQ(ConfigFiles::read(opened->get(), before).text(), files.text());
  EXPECT_NE(files.text().find("filemode = false"), std::string::npos);

  repo.git({"config", "core.filemode", "true"});
  EXPECT_FALSE(files.unchanged());
  EXPECT_NE(ConfigFiles::read(opened->get(), before).text(), files.text());
}

}  // namespace
}  // namespace vantrel::git
