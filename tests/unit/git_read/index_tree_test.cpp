/*
 * Checks git::index_records_tree, which takes an index file, a tree id and optionally a size
 * limit, and answers whether the index records exactly that tree. The fixture makes two commits,
 * so there are two different trees to ask about; the tests then change the index through git, or
 * rewrite its bytes, and ask again. Staged edits, conflicts and truncated or deleted files must
 * all come back as a plain false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "git/index_tree.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

git_oid id_of(const TestRepo& repo, const std::string& rev) {
  git_oid id;
  EXPECT_EQ(git_oid_fromstr(&id, repo.rev(rev).c_str()), 0);
  return id;
}

bool records_head_tree(const TestRepo& repo) {
  return git::index_records_tree(repo.path() / ".git/index", id_of(repo, "HEAD^{tree}"));
}

class IndexTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    // In byte order '-' comes before '/', so a-b precedes a/b in the index although the bare name
    // a is shorter; deep/er adds a folder within a folder.
    for (const char* file : {"a/b", "a-b", "top", "deep/er/file"}) repo_.write(file, "one\n");
    repo_.commit_all("first");
    // Only top changes, so the trees of HEAD and HEAD~1 differ at the root but share the subtrees
    // a and deep.
    repo_.write("top", "two\n");
    repo_.commit_all("second");
  }
  TestRepo repo_;
};

TEST_F(IndexTreeTest, AFreshCommitsIndexRecordsItsTreeInEveryIndexForm) {
  EXPECT_TRUE(records_head_tree(repo_));
  EXPECT_FALSE(git::index_records_tree(repo_.path() / ".git/index", id_of(repo_, "HEAD~1^{tree}")));
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    // Version 4 stores each path as a difference from the one before it, so its entries are laid
    // out unlike those of version 2.
    repo_.git({"update-index", "--index-version", version});
    EXPECT_TRUE(records_head_tree(repo_));
  }
  // A working file changed but not staged leaves the record as it is.
  repo_.write("a/b", "changed, not staged\n");
  EXPECT_TRUE(records_head_tree(repo_));
}

TEST_F(IndexTreeTest, AnythingStagedOrUnusualInTheIndexTellsNothing) {
  struct Step {
    std::string name;
    std::function<void()> change;
  } steps[] = {
      {"a change staged", [&] { repo_.write("a/b", "x\n"); repo_.git({"add", "a/b"}); }},
      {"a file meant to be added", [&] {
         // The steps share one repository: this drops the edit staged by the step before, leaving
         // the intent to add as the only reason for a false.
         repo_.git({"reset", "-q", "--hard"});
         repo_.write("new", "n\n");
         repo_.git({"add", "-N", "new"});
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_FALSE(records_head_tree(repo_));
  }
}

TEST(IndexTree, ConflictsAndDamagedFilesTellNothing) {
  test::isolate_environment();
  TestRepo conflicted;
  test::make_conflicted_merge(conflicted);
  EXPECT_FALSE(records_head_tree(conflicted));

  TestRepo repo;
  repo.write("f", "x\n");
  repo.commit_all("one");
  const fs::path index = repo.path() / ".git/index";
  const std::string whole = repo.read(".git/index");
  const git_oid tree = id_of(repo, "HEAD^{tree}");
  ASSERT_TRUE(git::index_records_tree(index, tree));
  // The limit is one byte below the file's size, and the same file was accepted just above without
  // it.
  EXPECT_FALSE(git::index_records_tree(index, tree, whole.size() - 1)) << "larger than allowed";
  // 0 leaves nothing, 11 is one byte short of the 12-byte header, 40 ends inside the first entry,
  // and size - 21 takes off the 20-byte checksum and one byte more.
  for (std::size_t keep : {std::size_t{0}, std::size_t{11}, std::size_t{40}, whole.size() - 21}) {
    SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes");
    std::ofstream(index, std::ios::binary | std::ios::trunc) << whole.substr(0, keep);
    EXPECT_FALSE(git::index_records_tree(index, tree));
  }
  fs::remove(index);
  EXPECT_FALSE(git::index_records_tree(index, tree));
}

}  // namespace
}  // namespace vantrel
