#include "shell/first_look.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::shell {

std::string_view first_background(std::string_view theme, bool system_prefers_dark) {
  const bool light = theme == "light" || (theme == "system" && !system_prefers_dark);
  return light ? kLightBackground : kDarkBackground;
}

std::string theme_attribute_script(std::string_view theme) {
  // The theme is stored text of any content: it enters the script as a JSON string literal.
  const std::string literal =
      nlohmann::json(std::string(theme)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "document.documentElement.setAttribute('data-theme', " + literal + ");";
}

}  // namespace vantrel::shell
