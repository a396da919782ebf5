#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/startup_environment.hpp"

namespace vantrel::shell {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(StartupEnvironment, SetsOnlyWhatIsUnsetAndTakesOutOnlyWhatItSet) {
  ::unsetenv("VANTREL_TEST_START_UNSET");
  ::setenv("VANTREL_TEST_START_USER", "the user's", 1);
  ::setenv("VANTREL_TEST_START_EMPTY", "", 1);
  {
    StartupEnvironment environment(StartVariables{{"VANTREL_TEST_START_UNSET", "on"},
                                                  {"VANTREL_TEST_START_USER", "on"},
                                                  {"VANTREL_TEST_START_EMPTY", "on"}});
    EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), "on");
    EXPECT_EQ(variable("VANTREL_TEST_START_USER"), "the user's");
    EXPECT_EQ(variable("VANTREL_TEST_START_EMPTY"), "");

    environment.restore();
    EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), std::nullopt);
    EXPECT_EQ(variable("VANTREL_TEST_START_USER"), "the user's");
    EXPECT_EQ(variable("VANTREL_TEST_START_EMPTY"), "");

    // Set again after the restore, by someone else: the end of the object leaves it alone.
    ::setenv("VANTREL_TEST_START_UNSET", "later", 1);
  }
  EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), "later");
  ::unsetenv("VANTREL_TEST_START_UNSET");
  ::unsetenv("VANTREL_TEST_START_USER");
  ::unsetenv("VANTREL_TEST_START_EMPTY");
}

TEST(StartupEnvironment, WithoutRestoreTheEndOfTheObjectTakesTheVariablesOut) {
  ::unsetenv("VANTREL_TEST_START_UNSET");
  {
    StartupEnvironment environment(StartVariables{{"VANTREL_TEST_START_UNSET", "on"}});
    EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), "on");
  }
  EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), std::nullopt);
}

TEST(StartupEnvironment, OneVariableTakenOutEarlyOnlyIfItWasSetHere) {
  ::unsetenv("VANTREL_TEST_START_UNSET");
  ::unsetenv("VANTREL_TEST_START_OTHER");
  ::setenv("VANTREL_TEST_START_USER", "the user's", 1);
  {
    StartupEnvironment environment(StartVariables{{"VANTREL_TEST_START_UNSET", "on"},
                                                  {"VANTREL_TEST_START_OTHER", "on"},
                                                  {"VANTREL_TEST_START_USER", "on"}});
    environment.restore("VANTREL_TEST_START_UNSET");
    environment.restore("VANTREL_TEST_START_USER");
    EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), std::nullopt);
    EXPECT_EQ(variable("VANTREL_TEST_START_OTHER"), "on");
    EXPECT_EQ(variable("VANTREL_TEST_START_USER"), "the user's");
    // Set again by someone else after it was taken out: the end of the object leaves it.
    ::setenv("VANTREL_TEST_START_UNSET", "later", 1);
  }
  EXPECT_EQ(variable("VANTREL_TEST_START_UNSET"), "later");
  EXPECT_EQ(variable("VANTREL_TEST_START_OTHER"), std::nullopt);
  ::unsetenv("VANTREL_TEST_START_UNSET");
  ::unsetenv("VANTREL_TEST_START_USER");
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
  const std::vector<Case> cases = {
      {{"card0", "card1", "renderD129", "renderD128", "by-path"}, "renderD128"},
      {{"renderD130", "renderD1290", "renderD129"}, "renderD129"},
      {{"card0", "renderD", "renderDx", "renderD12x", "render128"}, "renderD128"},
      {{}, "renderD128"},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(root);
    for (const auto& name : c.entries) std::ofstream(root / name).put('\n');
    EXPECT_EQ(render_node_for_pages(root), (root / c.expected).string());
    std::filesystem::remove_all(root);
  }
  // No such folder (a machine without graphics devices).
  EXPECT_EQ(render_node_for_pages(root), (root / "renderD128").string());
}

}  // namespace
}  // namespace vantrel::shell
