// The index read on a thread and given to a handle must be the index the handle would have
// read itself: the same entries, the same capabilities from its configuration, and read again
// by libgit2 where the file changed after it was read.
#include "git/change/index_read_ahead.hpp"

#include <gtest/gtest.h>

#include <string>

#include "change_fixture.hpp"

namespace vantrel::git {
namespace {

using test::TestRepo;

std::string id_at(git_index* index, const char* path) {
  const git_index_entry* entry = git_index_get_bypath(index, path, 0);
  return entry == nullptr ? "none" : git_oid_tostr_s(&entry->id);
}

TEST(IndexReadAhead, AnswersAsTheHandlesOwnReadAndFollowsLaterWrites) {
  for (const bool ignore_case : {false, true}) {
    SCOPED_TRACE(ignore_case ? "core.ignorecase" : "case-sensitive");
    TestRepo repo;
    repo.git({"config", "core.ignorecase", ignore_case ? "true" : "false"});
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});

    auto own = test::open_lg2(repo);
    lg2::Index own_index;
    ASSERT_EQ(git_repository_index(lg2::out(own_index), own.get()), 0);

    auto handle = test::open_lg2(repo);
    IndexReadAhead ahead(handle.get(), true);
    ASSERT_TRUE(ahead.hand_over());
    lg2::Index given;
    ASSERT_EQ(git_repository_index(lg2::out(given), handle.get()), 0);
    EXPECT_EQ(git_index_caps(given.get()), git_index_caps(own_index.get()));
    EXPECT_EQ(git_index_entrycount(given.get()), git_index_entrycount(own_index.get()));
    for (const char* path : {"a.txt", "A.TXT"}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(id_at(given.get(), path), id_at(own_index.get(), path));
    }

    // Written by someone else after the read: libgit2's check before a checkout reads it again.
    repo.write("b.txt", "b\n");
    repo.git({"add", "b.txt"});
    ASSERT_EQ(git_index_read(given.get(), 0), 0);
    EXPECT_NE(id_at(given.get(), "b.txt"), "none");
  }
}

TEST(IndexReadAhead, NothingStartsWhenNotAskedAndTheHandleReadsItself) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  auto handle = test::open_lg2(repo);
  IndexReadAhead ahead(handle.get(), false);
  EXPECT_FALSE(ahead.hand_over());
  lg2::Index index;
  ASSERT_EQ(git_repository_index(lg2::out(index), handle.get()), 0);
  EXPECT_NE(id_at(index.get(), "a.txt"), "none");
}

}  // namespace
}  // namespace vantrel::git
