#pragma once
// What the window shows before the page has drawn anything: the palette's background, and
// the stored theme handed to the page before its first paint, so that the page does not
// first show one palette and then the other.
#include <string>
#include <string_view>

namespace vantrel::shell {

inline constexpr std::string_view kDarkBackground = "#1e1e2e";
inline constexpr std::string_view kLightBackground = "#eff1f5";

// The page's background for a stored theme: light for "light", and for "system" while the
// desktop does not prefer a dark scheme; dark for every other text.
std::string_view first_background(std::string_view theme, bool system_prefers_dark);

// A script for the document's start that writes the theme into the document element's
// data-theme attribute, as the page itself does once it has read the theme.
std::string theme_attribute_script(std::string_view theme);

}  // namespace vantrel::shell
