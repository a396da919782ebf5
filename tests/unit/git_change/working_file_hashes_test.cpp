// Staging many files hashed on threads first writes, to the byte, the index that adding each
// file by libgit2's own add writes, and answers alike.
#include "git/change/working_file_hashes.hpp"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "change_fixture.hpp"
#include "git/change/locked_index.hpp"
#include "git/change/staging.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

struct Staged {
  std::string answer;
  std::string index;
  std::size_t from_hashes = 0;
};

Staged stage_fresh(const TestRepo& repo, const std::vector<std::string>& paths, bool spread) {
  auto handle = test::open_lg2(repo);
  KeptIndex kept;
  SpreadHashing hashing{spread};
  auto staged = stage_paths(handle.get(), kept, paths, hashing);
  return {staged ? "ok" : staged.error(), repo.read(".git/index"), hashing.added};
}

// Both ways from the same index file (its inode and times too, so that libgit2's racy test
// sees the same stamp).
std::pair<Staged, Staged> both_ways(const TestRepo& repo, const std::vector<std::string>& paths) {
  const auto index = repo.path() / ".git" / "index";
  const auto saved = repo.path() / ".git" / "index.saved";
  fs::create_hard_link(index, saved);
  Staged spread = stage_fresh(repo, paths, true);
  fs::remove(index);
  fs::rename(saved, index);
  return {spread, stage_fresh(repo, paths, false)};
}

// A file's content: plain lines, CRLF lines, a mix, a NUL (binary) or an ident keyword.
std::string content(std::mt19937& random, int i) {
  switch (random() % 5) {
    case 0: return "line " + std::to_string(i) + "\nmore\n";
    case 1: return "line " + std::to_string(i) + "\r\nmore\r\n";
    case 2: return "mixed " + std::to_string(i) + "\r\nmore\n";
    case 3: return std::string("bin\0ary ", 8) + std::to_string(i) + "\r\n";
    default: return "$Id$ " + std::to_string(i) + "\n";
  }
}

// Seeded scenarios: random attributes, line-ending and mode settings, contents, changes,
// lists (deletions, new files, repeated paths, a conflicted path, an attributes file), each
// staged both ways from the same index file. The answers and index files must be equal, and
// the hashes must have been used in most scenarios.
TEST(SpreadHashing, SeededScenariosMatchLibgit2sOwnAddToTheByte) {
  constexpr int kScenarios = 12;
  constexpr int kFiles = static_cast<int>(kMinPathsToSpread) + 40;
  int spread_used = 0;
  for (int seed = 0; seed < kScenarios; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<unsigned>(seed));
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    TestRepo repo;
    const bool conflicted = chance(25);
    if (conflicted) test::make_conflicted_merge(repo, "a.txt");
    const char* attributes[] = {"*.txt text eol=crlf\n*.c ident\n", "*.txt text\n*.sh eol=lf\n",
                                "* text=auto\n*.bin binary\n", "*.c text eol=lf ident\n"};
    if (chance(70)) repo.write(".gitattributes", attributes[random() % 4]);
    const char* autocrlf[] = {"false", "true", "input"};
    repo.git({"config", "core.autocrlf", autocrlf[random() % 3]});
    if (chance(30)) repo.git({"config", "core.safecrlf", chance(50) ? "false" : "warn"});
    if (chance(25)) repo.git({"config", "core.filemode", "false"});
    const char* folders[] = {"", "d/", "d/e/", "f/g/h/"};
    const char* kinds[] = {".txt", ".c", ".sh", ".bin"};
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(std::string(folders[random() % 4]) + "f" + std::to_string(i) +
                      kinds[random() % 4]);
      repo.write(files.back(), content(random, i));
    }
    std::vector<std::string> add = {"add", "--"};
    add.insert(add.end(), files.begin(), files.end());
    if (fs::exists(repo.path() / ".gitattributes")) add.push_back(".gitattributes");
    repo.git(add);
    if (!conflicted) repo.git({"commit", "-q", "-m", "first"});

    for (const auto& file : files) {
      if (chance(60)) repo.write(file, content(random, static_cast<int>(random() % 1000)));
      if (chance(10)) {
        fs::permissions(repo.path() / file, fs::perms::owner_exec, fs::perm_options::add);
      }
    }
    std::vector<std::string> paths = files;
    std::shuffle(paths.begin(), paths.end(), random);
    paths.resize(paths.size() - random() % 20);
    if (chance(40)) repo.remove(paths[random() % paths.size()]);
    if (chance(40)) {
      repo.write("d/new.txt", "new\r\n");
      paths.push_back("d/new.txt");
    }
    if (chance(30)) paths.push_back(paths[random() % paths.size()]);
    if (conflicted) {
      paths.insert(paths.begin() + static_cast<long>(random() % paths.size()), "a.txt");
    }
    if (chance(15)) paths.push_back(".gitattributes");

    auto [spread, whole] = both_ways(repo, paths);
    EXPECT_EQ(spread.answer, whole.answer);
    EXPECT_TRUE(spread.index == whole.index) << "the index files differ";
    EXPECT_EQ(whole.from_hashes, 0u);
    if (spread.from_hashes > 0) ++spread_used;
  }
  EXPECT_GE(spread_used, kScenarios / 2);
}

// Where the hashes may not stand for libgit2's add, each path goes its own way: nothing hashed
// for a short list, a list naming an attributes file, or a repeated path after its first.
TEST(SpreadHashing, HashesOnlyWhatStandsForLibgit2sAdd) {
  TestRepo repo;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kMinPathsToSpread; ++i) {
    paths.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt");
    repo.write(paths.back(), "x\n");
  }
  repo.commit_all("first");
  auto handle = test::open_lg2(repo);
  const auto short_list = std::vector<std::string>(paths.begin(), paths.end() - 1);
  for (const auto& hash : hash_working_files(handle.get(), short_list)) EXPECT_FALSE(hash);

  auto with_repeat = paths;
  with_repeat.push_back(paths[3]);
  const auto hashes = hash_working_files(handle.get(), with_repeat);
  ASSERT_EQ(hashes.size(), with_repeat.size());
  EXPECT_TRUE(hashes[3]);
  EXPECT_FALSE(hashes.back());
  git_oid expected;
  ASSERT_EQ(git_blob_create_from_workdir(&expected, handle.get(), paths[3].c_str()), 0);
  EXPECT_TRUE(git_oid_equal(&hashes[3]->id, &expected));

  auto with_attributes = paths;
  with_attributes.push_back("d1/.gitattributes");
  for (const auto& hash : hash_working_files(handle.get(), with_attributes)) EXPECT_FALSE(hash);
}

}  // namespace
}  // namespace vantrel::git
