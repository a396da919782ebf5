#include "git/remote/remote.hpp"

#include <gtest/gtest.h>

#include "remote_fixture.hpp"
#include "support/error_of.hpp"

namespace vantrel::git {
namespace {

using test::error_of;

TEST(OriginRemote, CreateThenUpdateTheUrl) {
  test::isolate_environment();
  test::TestRepo local;
  auto repo = test::open_repository(local.path());
  ASSERT_TRUE(create_origin_remote(repo.get(), "origin", "git@h:me/one.git").has_value());
  EXPECT_EQ(local.git({"remote", "get-url", "origin"}), "git@h:me/one.git\n");
  EXPECT_EQ(local.git({"config", "remote.origin.fetch"}), "+refs/heads/*:refs/remotes/origin/*\n");

  ASSERT_TRUE(set_origin_url(repo.get(), "origin", "https://h/me/two.git").has_value());
  EXPECT_EQ(local.git({"remote", "get-url", "origin"}), "https://h/me/two.git\n");

  const std::string exists = error_of(create_origin_remote(repo.get(), "origin", "x"));
  EXPECT_TRUE(exists.starts_with("Failed to add remote 'origin': ")) << exists;
  EXPECT_NE(exists.find("code=Exists (-4)"), std::string::npos) << exists;
}

TEST(OriginRemote, RefusesBadNamesAndNulBytes) {
  test::isolate_environment();
  test::TestRepo local;
  auto repo = test::open_repository(local.path());
  EXPECT_TRUE(error_of(create_origin_remote(repo.get(), "bad name..", "u"))
                  .starts_with("Failed to add remote 'bad name..': "));
  EXPECT_TRUE(error_of(set_origin_url(repo.get(), "a..b", "u"))
                  .starts_with("Failed to update remote 'a..b': "));
  using namespace std::string_literals;
  EXPECT_EQ(error_of(create_origin_remote(repo.get(), "origin", "u\0rl"s)),
            "Failed to add remote 'origin': data contained a nul byte that could not be "
            "represented as a string");
  EXPECT_EQ(error_of(set_origin_url(repo.get(), "origin", "u\0rl"s)),
            "Failed to update remote 'origin': data contained a nul byte that could not be "
            "represented as a string");
  EXPECT_NE(test::run_git_status(local.path(), {"remote", "get-url", "origin"}), 0);
}

}  // namespace
}  // namespace vantrel::git
