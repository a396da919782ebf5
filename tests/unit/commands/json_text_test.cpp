#include <gtest/gtest.h>

#include "commands/json_text.hpp"
#include "git/status.hpp"

namespace vantrel::commands {
namespace {

TEST(JsonText, CompactFormEscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"tab\there", R"("tab\there")"},
      {"esc\x1b", R"("esc\u001b")"},
      {"nul\x01", R"("nul\u0001")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"a/b", R"("a/b")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"line\r\n", R"("line\r\n")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(c.text), c.json) << c.text;
}

TEST(JsonText, OptionalsAndRecordsKeepEveryFieldInOrder) {
  EXPECT_EQ(compact_json(result_json(std::optional<std::string>())), "null");
  EXPECT_EQ(compact_json(result_json(std::optional<std::string>("x"))), R"("x")");
  git::RepoStatus clean;
  clean.branch = "main";
  clean.has_remote = true;
  EXPECT_EQ(compact_json(result_json(clean)),
            R"({"branch":"main","files":[],"ahead":0,"behind":0,"has_conflicts":false,)"
            R"("is_clean":true,"has_remote":true})");
  EXPECT_EQ(compact_json(result_json(std::vector<std::string>{})), "[]");
}

}  // namespace
}  // namespace vantrel::commands
