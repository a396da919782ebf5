/*
 * Splits a colon-separated listing into names: "A::B" gives A, B, then the listing variable
 * itself, which an unset listing gives alone.
 */
#include "util/start_only_environment.hpp"

#include <cstdlib>

namespace vantrel {

std::vector<std::string> start_only_names(std::string_view listing) {
  std::vector<std::string> names;
  while (!listing.empty()) {
    const size_t colon = listing.find(':');
    const std::string_view name = listing.substr(0, colon);
    if (!name.empty()) names.emplace_back(name);
    // Without this, npos + 1 wraps to zero and the loop never ends.
    if (colon == std::string_view::npos) break;
    listing.remove_prefix(colon + 1);
  }
  names.emplace_back(kStartOnlyVariables);
  return names;
}

std::vector<std::string> start_only_names_now() {
  const char* listing = std::getenv(kStartOnlyVariables);
  return start_only_names(listing != nullptr ? listing : "");
}

}  // namespace vantrel
