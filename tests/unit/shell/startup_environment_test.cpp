/*
 * Checks variables that are set for the program's own start but kept from its children, and the
 * choice of a render node for pages. The first test changes the real process environment, starts
 * env through run_process to see what a child inherits, and then unsets its names so that later
 * tests in the process do not see them. The others work on plain values or on a temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/startup_environment.hpp"
#include "util/process.hpp"
#include "util/start_only_environment.hpp"

namespace vantrel::shell {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(StartupEnvironment, SetsOnlyWhatIsUnsetAndChildrenInheritOnlyTheUsersOwn) {
  ::unsetenv("VANTREL_TEST_START_UNSET");
  ::setenv("VANTREL_TEST_START_USER", "the user's", 1);
  ::setenv("VANTREL_TEST_START_EMPTY", "", 1);
  // Only a missing variable is filled in: a value of the user's wins, and an empty one counts as
  // set. The result lists what was really added.
  const std::vector<std::string> set = set_start_only_environment(
      StartVariables{{"VANTREL_TEST_START_UNSET", "on"}, {"VANTREL_TEST_START_USER", "on"},
                     {"VANTREL_TEST_START_EMPTY", "on"}});
  EXPECT_EQ(set, std::vector<std::string>{"VANTREL_TEST_START_UNSET"});
  EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), "on");
  EXPECT_EQ(variable("VANTREL_TEST_START_USER"), "the user's");
  EXPECT_EQ(variable("VANTREL_TEST_START_EMPTY"), "");

  // A child started later sees the user's variables, not the start's nor the listing.
  const auto child = run_process({.program = "env"});
  ASSERT_TRUE(child && child->success());
  EXPECT_EQ(child->out.find("VANTREL_TEST_START_UNSET="), std::string::npos) << child->out;
  EXPECT_EQ(child->out.find(std::string(kStartOnlyVariables) + "="), std::string::npos);
  // The line end pins the whole value, so a changed or extended one would not match.
  EXPECT_NE(child->out.find("VANTREL_TEST_START_USER=the user's\n"), std::string::npos);
  EXPECT_NE(child->out.find("VANTREL_TEST_START_EMPTY=\n"), std::string::npos);
  // Unless the caller hands it over on purpose.
  const auto given = run_process({.program = "env", .env = {{"VANTREL_TEST_START_UNSET", "given"}}});
  ASSERT_TRUE(given && given->success());
  EXPECT_NE(given->out.find("VANTREL_TEST_START_UNSET=given\n"), std::string::npos);

  for (const char* name : {"VANTREL_TEST_START_UNSET", "VANTREL_TEST_START_USER", "VANTREL_TEST_START_EMPTY",
                           kStartOnlyVariables}) {
    ::unsetenv(name);
  }
}

TEST(StartupEnvironment, TheListingNamesEachStartOnlyVariable) {
  const std::vector<std::string> listing = {"A", "B_C", kStartOnlyVariables};
  // Empty pieces are dropped and the listing's own name is added last: ":A::B_C:" splits into five
  // pieces, of which A and B_C stay.
  EXPECT_EQ(start_only_names("A:B_C"), listing);
  EXPECT_EQ(start_only_names(":A::B_C:"), listing);
  EXPECT_EQ(start_only_names(""), std::vector<std::string>{kStartOnlyVariables});
}

TEST(StartupEnvironment, ThePageFontConfigurationIsNamedOnlyWhenPlanned) {
  const auto named = [](const StartVariables& variables) {
    for (const auto& [name, value] : variables) {
      if (name == "FONTCONFIG_FILE") return std::optional<std::string>(value);
    }
    return std::optional<std::string>();
  };
  EXPECT_EQ(named(start_only_variables()), std::nullopt);
  EXPECT_EQ(named(start_only_variables(std::filesystem::path("/run/user/1/x/page-fonts.conf"))),
            "/run/user/1/x/page-fonts.conf");
}

TEST(RenderNodeForPages, TheLowestNumberedRenderNodeElseTheFirstTheKernelHandsOut) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("vantrel-dri-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  struct Case {
    std::vector<std::string> entries;
    std::string expected;
  };
  // Numbers are compared as numbers: 129 beats 130 and 1290, though renderD1290 sorts before
  // renderD130 as text. A name counts only with digits alone after renderD, so the third case
  // finds none and falls back to renderD128.
  const std::vector<Case> cases = {
      {{"card0", "card1", "renderD129", "renderD128", "by-path"}, "renderD128"},
      {{"renderD130", "renderD1290", "renderD129"}, "renderD129"},
      {{"card0", "renderD", "renderDx", "renderD12x", "render128"}, "renderD128"},
      {{}, "renderD128"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(root);
    // Ordinary files are enough, as the choice goes by name.
    for (const auto& name : c.entries) std::ofstream(root / name).put('\n');
    EXPECT_EQ(render_node_for_pages(root), (root / c.expected).string());
    // Leaves the root absent for the next case and for the check after the loop.
    std::filesystem::remove_all(root);
  }
  // No such folder (a machine without graphics devices).
  EXPECT_EQ(render_node_for_pages(root), (root / "renderD128").string());
}

}  // namespace
}  // namespace vantrel::shell
