#pragma once
// Family aliases that spare the page's web view its slow lookups of font families this
// machine does not have. The web view draws a font-family stack by trying each family in
// turn; a family that is not installed costs a full font match per font the page uses
// before the web view passes on to the next one. A strong alias from each such family to the
// family the stack ends up drawing lets the first lookup succeed with that same family, so
// the text is drawn exactly as before, only sooner. Families that are installed, or that the
// user's own font settings make acceptable, are never aliased.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

using FontStack = std::vector<std::string>;

// The family lists of the `font-family` declarations in a style sheet, each in its order,
// with quotes taken off and runs of spaces in unquoted names made one. Declarations that
// name no family list (inherit, var(…), escapes) are left out.
std::vector<FontStack> font_stacks_in_css(std::string_view css);

struct FontAlias {
  std::string family;  // a family the web view passes over
  std::string drawn;   // the family its stack draws instead

  bool operator==(const FontAlias&) const = default;
};

// What the web view makes of one family on its own: the family it draws when it takes the
// font the font matcher offers, nothing when it passes over it.
using FamilyLookup = std::function<std::optional<std::string>(const std::string& family)>;

// For each stack, the families before the first one the web view takes, each aliased to the
// family that one draws. A stack with no family taken, or one reaching a name the web view
// maps itself (system-ui, -webkit-…) before a family is taken, gives none. A family that
// different stacks would alias differently is left alone. In first-seen order, no repeats.
std::vector<FontAlias> aliases_for_passed_over_families(const std::vector<FontStack>& stacks,
                                                        const FamilyLookup& look_up);

// A font configuration that reads `included_file` (the configuration the user has anyway)
// and then puts each alias's drawn family first, strongly bound, wherever its family is asked
// for.
std::string font_configuration_with_aliases(const std::string& included_file,
                                            const std::vector<FontAlias>& aliases);

}  // namespace vantrel::shell
