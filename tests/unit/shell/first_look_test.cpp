/*
 * Checks what is settled for the page's first look: the background colour chosen from the stored
 * theme and the desktop's scheme, and the script that sets the theme on the page.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/first_look.hpp"

namespace vantrel::shell {
namespace {

TEST(FirstLook, TheBackgroundFollowsTheStoredThemeAndTheDesktopsScheme) {
  struct Case {
    std::string theme;
    bool desktop_dark;
    std::string_view background;
  };
  // "light" ignores the desktop and "system" follows it. Any other value tried here, even an empty
  // one or "Light" with a capital, gives the dark background.
  const Case cases[] = {
      {"light", true, kLightBackground},   {"light", false, kLightBackground},
      {"system", false, kLightBackground}, {"system", true, kDarkBackground},
      {"dark", false, kDarkBackground},    {"sepia", false, kDarkBackground},
      {"", false, kDarkBackground},        {"Light", false, kDarkBackground},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_background(c.theme, c.desktop_dark), c.background)
        << c.theme << (c.desktop_dark ? " on a dark desktop" : " on a light desktop");
  }
}

TEST(FirstLook, TheThemeReachesThePageAsAStringLiteralWhateverItHolds) {
  EXPECT_EQ(theme_attribute_script("light"),
            "document.documentElement.setAttribute('data-theme', \"light\");");
  // Quotes, a line break and invalid UTF-8 cannot end the literal or break the script.
  EXPECT_EQ(theme_attribute_script("x\"); alert(1); (\"\n\xff"),
            "document.documentElement.setAttribute('data-theme', "
            "\"x\\\"); alert(1); (\\\"\\n\\ufffd\");");
}

}  // namespace
}  // namespace vantrel::shell
