/*
 * Checks that join_relative_path puts a relative path under a folder and refuses one that is
 * empty, absolute, has a ".." component or holds a NUL.
 */
#include <gtest/gtest.h>

#include "util/path_join.hpp"

namespace vantrel {
namespace {

TEST(PathJoin, AcceptsRelativePathsInsideTheFolder) {
  // Dots are refused only where ".." is a whole component, so "a..b", "..hidden" and "..." pass.
  // The text is not normalised: "./x" gives "/repo/./x".
  for (std::string_view ok : {"a.txt", "dir/sub/file", "./x", "a..b", "..hidden", "dir/.../f",
                              "name with spaces", "*.txt"}) {
    auto joined = join_relative_path("/repo", ok);
    ASSERT_TRUE(joined.has_value()) << ok << ": " << joined.error();
    EXPECT_EQ(joined->string(), "/repo/" + std::string(ok));
  }
}

TEST(PathJoin, RefusesPathsThatCouldLeaveTheFolder) {
  // The input is a std::string so that the NUL case keeps its three bytes; its error shows just
  // the "a" before the NUL. A backslash separates components too, which is why "a\..\x" is
  // refused.
  const struct {
    std::string input;
    std::string error;
  } cases[] = {
      {"", "Invalid path: the path is empty"},
      {"/etc/passwd", "Invalid path '/etc/passwd': absolute paths are not allowed"},
      {"..", "Invalid path '..': '..' components are not allowed"},
      {"../x", "Invalid path '../x': '..' components are not allowed"},
      {"a/../../x", "Invalid path 'a/../../x': '..' components are not allowed"},
      {"a\\..\\x", "Invalid path 'a\\..\\x': '..' components are not allowed"},
      {"dir/..", "Invalid path 'dir/..': '..' components are not allowed"},
      {std::string("a\0b", 3), "Invalid path 'a': it contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto joined = join_relative_path("/repo", c.input);
    ASSERT_FALSE(joined.has_value()) << c.input;
    EXPECT_EQ(joined.error(), c.error);
  }
}

}  // namespace
}  // namespace vantrel
