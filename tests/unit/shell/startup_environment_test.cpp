#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace vantrel::shell
