// libgit2's regular-expression tests (every remote lookup runs them over the configuration)
// must not leave their match data behind, and PCRE2's other callers keep PCRE2's own blocks.
#include <git2.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "git/lg2/handles.hpp"
#include "support/git_fixture.hpp"
#include "support/heap_in_use.hpp"
#include "support/isolated_env.hpp"

struct pcre2_real_match_data_8;
struct pcre2_real_general_context_8;
extern "C" pcre2_real_match_data_8* pcre2_match_data_create_8(uint32_t,
                                                               pcre2_real_general_context_8*);
extern "C" void pcre2_match_data_free_8(pcre2_real_match_data_8*);

namespace vantrel::git {
namespace {

using test::heap_in_use;

TEST(RegexMatchData, RemoteLookupsLeaveNoMatchDataBehind) {
  test::TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.git({"remote", "add", "origin", "https://example.test/a.git"});
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/main"});
  auto handle = test::open_test_repository(repo.path());

  auto lookups = [&](int count) {
    for (int i = 0; i < count; ++i) {
      lg2::Remote remote;
      ASSERT_EQ(git_remote_lookup(lg2::out(remote), handle.get(), "origin"), 0);
    }
  };
  lookups(5);  // libgit2's own caches are filled first
  const size_t before = heap_in_use();
  lookups(200);
  const size_t after = heap_in_use();
  const size_t grown = after > before ? after - before : 0;
  // A block left per configuration entry and lookup would be tens of MiB by now.
  EXPECT_LT(grown, size_t{1} << 20) << grown << " bytes still allocated";
}

TEST(RegexMatchData, CallersOutsideLibgit2GetBlocksOfTheirOwn) {
  test::isolate_environment();
  auto* first = pcre2_match_data_create_8(1, nullptr);
  auto* second = pcre2_match_data_create_8(1, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  pcre2_match_data_free_8(first);
  pcre2_match_data_free_8(second);
}

}  // namespace
}  // namespace vantrel::git
