/*
 * Picks the variables for the start and puts them into the environment. start_only_variables
 * builds the pairs, with the render node found by scanning a folder, and
 * set_start_only_environment exports those that are still unset and records which ones it added.
 */
#include "shell/startup_environment.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "util/start_only_environment.hpp"


namespace vantrel::shell {
namespace {

constexpr std::string_view kRenderNodePrefix = "renderD";
constexpr unsigned kFirstRenderNode = 128;

std::optional<unsigned> render_node_number(std::string_view name) {
  if (!name.starts_with(kRenderNodePrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kRenderNodePrefix.size());
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole rest of the name must be a number that fits: "renderD128" gives 128, while "renderD"
  // and "renderD12x" give nothing.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

std::string render_node_for_pages(const std::filesystem::path& dri) {
  std::optional<unsigned> lowest;
  std::error_code error;
  // With the error_code forms a missing or unreadable folder ends the loop instead of throwing,
  // and the fallback number is used if none was found by then.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    const auto number = render_node_number(it->path().filename().string());
    if (number && (!lowest || *number < *lowest)) lowest = number;
  }
  return (dri / (std::string(kRenderNodePrefix) + std::to_string(lowest.value_or(kFirstRenderNode)))).string();
}

StartVariables start_only_variables(const std::optional<std::filesystem::path>& page_fonts) {
  StartVariables variables = {
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", render_node_for_pages()},
  };
  if (page_fonts) variables.emplace_back("FONTCONFIG_FILE", page_fonts->string());
  return variables;
}

std::vector<std::string> set_start_only_environment(const StartVariables& variables) {
  std::vector<std::string> set;
  std::string listing;
  for (const auto& [name, value] : variables) {
    // Skipped names stay out of the listing too, so the user's own values are not treated as
    // start-only.
    if (std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 0) != 0) continue;
    set.push_back(name);
    listing += (listing.empty() ? "" : ":") + name;
  }
  if (!set.empty()) ::setenv(kStartOnlyVariables, listing.c_str(), 1);
  return set;
}

}  // namespace vantrel::shell
