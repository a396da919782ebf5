#include <gtest/gtest.h>

#include "driver.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::commands {
namespace {

TEST(Driver, AnswersEveryCallByIdAndEndsWithItsInput) {
  vantrel::test::isolate_environment();
  const auto run = test::run_driver({
      R"({"id":1,"cmd":"get_current_repo_path","args":{}})",
      R"({"id":2,"cmd":"get_repo_status"})",
      R"({"id":"three","cmd":"no_such_command","args":{}})",
      R"(not json)",
      R"({"id":4,"cmd":"close_repository","args":{"ignored":true}})",
  });
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.answers.at("1").dump(), R"({"id":1,"ok":true,"value":null})");
  EXPECT_EQ(run.answers.at("4").dump(), R"({"id":4,"ok":true,"value":null})");
  EXPECT_EQ(run.answers.at(R"("three")").dump(),
            R"({"error":"Command no_such_command not found","id":"three","ok":false})");
  EXPECT_FALSE(run.answers.at("2")["ok"].get<bool>());
  EXPECT_FALSE(run.answers.at("null")["ok"].get<bool>());
}

}  // namespace
}  // namespace vantrel::commands
