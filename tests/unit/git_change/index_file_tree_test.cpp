// Committing with the tree written from the index file's bytes gives the commit that parsing
// the index into libgit2 gives; anything the route does not handle is left to that route.
#include "git/change/index_file_tree.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "change_fixture.hpp"
#include "git/change/commit.hpp"
#include "git/change/locked_index.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;
using test::trimmed;

fs::path index_of(const TestRepo& repo) { return repo.path() / ".git" / "index"; }

std::size_t loose_objects(const TestRepo& repo) {
  return static_cast<std::size_t>(std::stoul(repo.git({"count-objects"})));
}

struct Committed {
  std::string answer;  // the error, or "ok"
  std::string tree, parents, message;
  KeptIndex::Route route = KeptIndex::Route::kept;
};

// A commit through a kept index that git's writes have put out of date, the route allowed or
// not; HEAD is put back afterwards, so that both routes start from the same state.
Committed commit_once(const TestRepo& repo, bool allowed) {
  const std::string head = trimmed(repo.git({"rev-parse", "--verify", "-q", "HEAD"}));
  auto handle = test::open_lg2(repo);
  KeptIndex kept;
  kept.allow_in_place(allowed);
  auto id = create_commit(handle.get(), kept, "message\n");
  Committed out{id ? "ok" : id.error(), "", "", "", kept.last_route()};
  if (id) {
    out.tree = trimmed(repo.git({"rev-parse", *id + "^{tree}"}));
    out.parents = trimmed(repo.git({"log", "-1", "--format=%P", *id}));
    out.message = repo.git({"log", "-1", "--format=%B", *id});
    repo.git({"update-ref", "refs/heads/main", head});
  }
  return out;
}

TEST(IndexFileTree, CommitsOnTheFileWhenTheKeptIndexIsOutOfDate) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("dir/b.txt", "b\n");
  repo.write("dir/sub/c.txt", "c\n");
  repo.write("other/d.txt", "d\n");
  repo.commit_all("first");
  repo.write("dir/sub/c.txt", "changed\n");
  repo.write("dir/new/e.txt", "e\n");
  repo.git({"add", "-A"});
  const std::string index_before = repo.read(".git/index");
  const std::string expected = trimmed(repo.git({"write-tree"}));
  repo.write(".git/index", index_before);  // write-tree recorded the trees; the file as git add left it

  const Committed fast = commit_once(repo, true);
  EXPECT_EQ(fast.answer, "ok");
  EXPECT_EQ(fast.route, KeptIndex::Route::in_place);
  EXPECT_EQ(fast.tree, expected);
  EXPECT_EQ(fast.parents, repo.rev());
  EXPECT_EQ(repo.read(".git/index"), index_before);
  EXPECT_EQ(repo.git({"fsck", "--no-dangling", "--no-progress"}), "");

  // Switched off, the same commit parses the index.
  const Committed whole = commit_once(repo, false);
  EXPECT_EQ(whole.route, KeptIndex::Route::read);
  EXPECT_EQ(whole.tree, expected);
}

// Seeded scenarios: random trees, then changes staged by git (new, edited, deleted and
// re-moded files, links, gitlinks, nested folders), the index's recorded trees whole, partly
// dropped or missing. Both routes must commit the same tree on the same parents, leaving the
// index file as it was; the route must have been taken in most and declined in some.
TEST(IndexFileTree, SeededScenariosCommitWhatTheParsedRouteCommits) {
  int taken = 0;
  int declined = 0;
  constexpr int kScenarios = 30;
  for (int seed = 0; seed < kScenarios; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<unsigned>(seed));
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    TestRepo repo;
    const std::vector<std::string> folders = {"", "d/", "d/e/", "d-x/", "d.y/", "d0/", "f/g/h/", "z/"};
    std::vector<std::string> files;
    const int count = 4 + static_cast<int>(random() % 14);
    for (int i = 0; i < count; ++i) {
      files.push_back(pick(folders) + "file" + std::to_string(i) + (chance(30) ? ".bin" : ".txt"));
      repo.write(files.back(), "content " + std::to_string(i) + "\n");
    }
    if (chance(30)) fs::create_symlink("file0.txt", repo.path() / "d" / "link");
    repo.commit_all("first");

    for (const auto& file : files) {
      if (chance(30)) repo.write(file, "changed " + file + "\n");
      if (chance(10)) fs::permissions(repo.path() / file, fs::perms::owner_exec, fs::perm_options::add);
    }
    if (chance(30)) repo.remove(files[1 + random() % (files.size() - 1)]);
    if (chance(30)) repo.write(pick(folders) + "new/deeper/n.txt", "new\n");
    if (chance(15)) {  // a file where a folder was
      fs::remove_all(repo.path() / "d");
      repo.write("d", "now a file\n");
    }
    if (chance(10)) {
      repo.git({"update-index", "--add", "--cacheinfo",
                "160000,1111111111111111111111111111111111111111,f/module"});
    }
    const int shape = static_cast<int>(random() % 10);
    if (shape == 0) repo.git({"read-tree", "--empty"});  // no recorded trees at all
    repo.git({"add", "-A"});
    if (shape == 1) repo.git({"write-tree"});  // every tree recorded
    if (shape == 2) repo.git({"update-index", "--index-version", "4"});
    if (shape == 3) repo.git({"update-index", "--skip-worktree", "--", files[0]});
    if (shape == 4) repo.git({"config", "core.ignorecase", "true"});
    if (shape == 5) {  // an object the index names is missing
      repo.git({"update-index", "--add", "--cacheinfo",
                "100644,2222222222222222222222222222222222222222,m/missing.txt"});
    }
    const std::string index_before = repo.read(".git/index");

    const Committed fast = commit_once(repo, true);
    EXPECT_EQ(repo.read(".git/index"), index_before);
    const Committed whole = commit_once(repo, false);
    EXPECT_EQ(repo.read(".git/index"), index_before);
    EXPECT_EQ(fast.answer, whole.answer);
    EXPECT_EQ(fast.tree, whole.tree);
    EXPECT_EQ(fast.parents, whole.parents);
    EXPECT_EQ(fast.message, whole.message);
    EXPECT_EQ(whole.route, KeptIndex::Route::read);
    if (shape >= 2 && shape <= 5) {
      EXPECT_EQ(fast.route, KeptIndex::Route::read);
    }
    (fast.route == KeptIndex::Route::in_place ? taken : declined) += 1;
  }
  EXPECT_GE(taken, kScenarios / 2);
  EXPECT_GE(declined, kScenarios / 10);
}

// Each thing the route does not handle, on its own: it declines having written no object,
// and the commit is the parsed route's (here: its error).
TEST(IndexFileTree, DeclinesWhatItDoesNotHandle) {
  struct Case {
    const char* name;
    std::function<void(const TestRepo&)> arrange;
    std::string error;  // the commit's answer on the parsed route
  };
  const std::string blob = "2222222222222222222222222222222222222222";
  const std::vector<Case> cases = {
      {"a missing object",
       [&](const TestRepo& r) {
         r.git({"update-index", "--add", "--cacheinfo", "100644," + blob + ",dir/x.txt"});
       },
       "Failed to write tree: failed to insert entry: invalid object specified - x.txt; "
       "class=Tree (14)"},
      {"a tree where a file belongs",
       [](const TestRepo& r) {
         const std::string tree = trimmed(r.git({"rev-parse", "HEAD^{tree}"}));
         r.git({"update-index", "--add", "--cacheinfo", "100644," + tree + ",dir/x.txt"});
       },
       "Failed to write tree: failed to insert entry: invalid object specified - x.txt; "
       "class=Tree (14)"},
      {"a conflict", [](const TestRepo& r) { test::make_conflicted_merge(r, "c.txt"); },
       "Failed to write tree: cannot create a tree from a not fully merged index.; "
       "class=Index (10); code=Unmerged (-10)"},
      {"a damaged checksum",
       [](const TestRepo& r) {
         std::string index = r.read(".git/index");
         index.back() = static_cast<char>(index.back() ^ 1);
         r.write(".git/index", index);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("dir/b.txt", "b\n");
    repo.commit_all("first");
    c.arrange(repo);
    const std::size_t loose = loose_objects(repo);
    auto handle = test::open_lg2(repo);
    EXPECT_FALSE(write_index_file_tree(handle.get(), index_of(repo)).has_value());
    EXPECT_EQ(loose_objects(repo), loose);
    const Committed whole = commit_once(repo, false);
    const Committed fast = commit_once(repo, true);
    EXPECT_EQ(fast.route, KeptIndex::Route::read);
    EXPECT_EQ(fast.answer, whole.answer);
    if (!c.error.empty()) {
      EXPECT_EQ(fast.answer, c.error);
    }
    EXPECT_NE(fast.answer, "ok");
  }
}

// An index that names a file and a folder of one name with other names between them ("dir",
// "dir-x", "dir/0b.txt"; git itself refuses to stage that, another tool may write it): libgit2's
// tree keeps the folder, and the route must not write a tree that holds the name twice.
TEST(IndexFileTree, AFileAndAFolderOfOneNameApartInTheIndexGiveTheParsedTree) {
  TestRepo repo;
  repo.write("dir", "file\n");
  repo.write("dir-x", "x\n");
  repo.write("dir0/b.txt", "b\n");
  repo.commit_all("first");
  // The entries as git wrote them, the folder's renamed in place (same length, same order),
  // without the recorded trees, and the checksum made again.
  std::string index = repo.read(".git/index");
  auto be = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(index[at + i]);
    return value;
  };
  std::size_t at = 12;
  for (std::uint32_t i = 0, count = be(8, 4); i < count; ++i) {
    at += (62 + (be(at + 60, 2) & 0x0FFF) + 8) & ~std::size_t{7};
  }
  index.resize(at);
  const std::size_t renamed = index.find("dir0/b.txt");
  ASSERT_NE(renamed, std::string::npos);
  index.replace(renamed, 10, "dir/0b.txt");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(index.data(), index.size(), digest, &length, EVP_sha1(), nullptr), 1);
  index.append(reinterpret_cast<const char*>(digest), length);
  repo.write(".git/index", index);
  ASSERT_EQ(repo.git({"ls-files"}), "dir\ndir-x\ndir/0b.txt\n");

  const Committed whole = commit_once(repo, false);
  ASSERT_EQ(whole.answer, "ok");
  const Committed fast = commit_once(repo, true);
  EXPECT_EQ(fast.answer, "ok");
  EXPECT_EQ(fast.tree, whole.tree);
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", fast.tree}), "dir-x\ndir\n");
}

}  // namespace
}  // namespace vantrel::git
