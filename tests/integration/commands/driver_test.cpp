/*
 * Runs the driver as a separate process on a whole batch of request lines, then checks its exit
 * code and what it printed. The answers are looked up by id and not by place, since nothing here
 * fixes the order they come in. Two of the tests give their drivers a configuration folder of
 * their own through XDG_CONFIG_HOME and then check what was saved there, from a further driver or
 * from the file itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "driver.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

// The keys of the answers are the JSON text of the id: a string id keeps its quotes, and the line
// that is not JSON, having no id to give back, is answered under null. Call 2 leaves out args, and
// call 4 passes an argument that must not make it fail.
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
  // dump() writes the keys of a nlohmann::json object in sorted order, so error comes before id
  // whatever order the driver printed them in.
  EXPECT_EQ(run.answers.at(R"("three")").dump(),
            R"({"error":"Command no_such_command not found","id":"three","ok":false})");
  EXPECT_FALSE(run.answers.at("2")["ok"].get<bool>());
  EXPECT_FALSE(run.answers.at("null")["ok"].get<bool>());
}

TEST(Driver, ALineNestedTooDeepIsAnsweredAndTheDriverGoesOn) {
  vantrel::test::isolate_environment();
  // The brackets balance, so depth alone is what makes this line unusable. It is refused as a
  // whole, and the answer comes under null although the line does carry id 1.
  const std::string deep_args = std::string(200'000, '[') + std::string(200'000, ']');
  const auto run = test::run_driver({
      R"({"id":1,"cmd":"pin_repo","args":{"path":)" + deep_args + "}}",
      R"({"id":2,"cmd":"get_current_repo_path"})",
  });
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.answers.at("null")["error"],
            "the line is not usable JSON: JSON nesting is deeper than 128 levels");
  EXPECT_EQ(run.answers.at("2").dump(), R"({"id":2,"ok":true,"value":null})");
}

TEST(Driver, TwoDriversChangingOneConfigurationLoseNothing) {
  vantrel::test::isolate_environment();
  const vantrel::test::TempDir config_home;
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"XDG_CONFIG_HOME", config_home.path().string()}};
  constexpr int kCallsEach = 150;
  // The driver's name is part of each path, as in /first/7 and /second/7, so the two never pin the
  // same one and 2 * 150 = 300 pins have to remain.
  const auto pins = [](const std::string& driver) {
    std::vector<std::string> lines;
    for (int i = 0; i < kCallsEach; ++i) {
      lines.push_back(R"({"id":)" + std::to_string(i) + R"(,"cmd":"pin_repo","args":{"path":"/)" +
                      driver + "/" + std::to_string(i) + R"("}})");
    }
    return lines;
  };
  test::DriverRun first, second;
  std::thread other([&] { second = test::run_driver(pins("second"), env); });
  first = test::run_driver(pins("first"), env);
  other.join();

  std::set<std::string> answered;
  for (const auto* run : {&first, &second}) {
    ASSERT_EQ(run->exit_code, 0);
    ASSERT_EQ(run->answers.size(), static_cast<std::size_t>(kCallsEach));
    for (const auto& [id, answer] : run->answers) EXPECT_TRUE(answer["ok"].get<bool>()) << answer;
  }
  const auto listed = test::run_driver({R"({"id":1,"cmd":"get_pinned_repos"})"}, env);
  const nlohmann::json pinned = listed.answers.at("1")["value"];
  ASSERT_EQ(pinned.size(), 2u * kCallsEach) << pinned;
  std::set<std::string> paths(pinned.begin(), pinned.end());
  for (int i = 0; i < kCallsEach; ++i) {
    EXPECT_TRUE(paths.contains("/first/" + std::to_string(i))) << i;
    EXPECT_TRUE(paths.contains("/second/" + std::to_string(i))) << i;
  }
}

// The driver ends as soon as its last call is answered, without tearing down what it holds.
// Whatever ran meanwhile, and an answer larger than the pipe holds, must all be there: every
// line whole, and each change in config.json.
TEST(Driver, EndingRightAfterTheLastAnswerLosesNoAnswerAndNoSavedChange) {
  vantrel::test::isolate_environment();
  const vantrel::test::TempDir config_home;
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"XDG_CONFIG_HOME", config_home.path().string()}};
  vantrel::test::TestRepo repo;
  // At roughly 55 bytes a changed file, 1500 of them make an answer of some 80 KB, more than the
  // 64 KiB a Linux pipe holds by default.
  constexpr int kFiles = 1500;
  for (int i = 0; i < kFiles; ++i) repo.write("f" + std::to_string(i) + ".txt", "one\n");
  repo.commit_all("first");
  for (int i = 0; i < kFiles; ++i) repo.write("f" + std::to_string(i) + ".txt", "two\n");
  const std::string path = nlohmann::json(repo.path_string()).dump();

  const auto run = test::run_driver(
      {
          R"({"id":1,"cmd":"open_repository","args":{"path":)" + path + "}}",
          R"({"id":2,"cmd":"set_theme","args":{"theme":"dark"}})",
          R"({"id":3,"cmd":"pin_repo","args":{"path":"/pinned/one"}})",
          R"({"id":4,"cmd":"pin_repo","args":{"path":"/pinned/two"}})",
      },
      env);
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.answers.size(), 4u);
  for (const auto& [id, answer] : run.answers) EXPECT_TRUE(answer["ok"].get<bool>()) << answer;
  EXPECT_EQ(run.answers.at("1")["value"]["files"].size(), static_cast<std::size_t>(kFiles));

  std::ifstream file(config_home.path() / "Vantrel" / "config.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto saved = nlohmann::json::parse(text.str());
  EXPECT_EQ(saved["theme"], "dark");
  // No call asked for this entry: opening the repository is what saves it.
  EXPECT_EQ(saved["recent_repos"], nlohmann::json::array({repo.path_string()}));
  const std::set<std::string> pinned(saved["pinned_repos"].begin(), saved["pinned_repos"].end());
  EXPECT_EQ(pinned, (std::set<std::string>{"/pinned/one", "/pinned/two"}));
}

}  // namespace
}  // namespace vantrel::commands
