/*
 * Checks the three steps that spare the web view from trying fonts the machine lacks. Font stacks
 * are read from the style sheets, a lookup tells which families would be taken, and each family
 * passed over is aliased to the font its stack ends up with. The last step writes the aliases as a
 * fontconfig file on top of the usual one. The steps are plain functions, so the tests need no
 * installed fonts.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/font_aliases.hpp"

namespace vantrel::shell {
namespace {

TEST(FontAliases, StacksAreReadFromTheStyleSheetsDeclarations) {
  struct Case {
    std::string css;
    std::vector<FontStack> stacks;
  };
  // A stack is kept only if it can be read in full. A keyword such as inherit in any letter case,
  // a var(), an escape, an empty entry as in "A,,B" or an open quote drops that declaration, while
  // others in the same sheet still count.
  const Case cases[] = {
      {"body{font-family:-apple-system,BlinkMacSystemFont,Segoe UI,Roboto,sans-serif}",
       {{"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Roboto", "sans-serif"}}},
      // Quotes come off, a comma inside them is part of the name, spaces of an unquoted name
      // become one.
      {"a { font-family : 'Segoe UI', \"Odd, Name\" ,  Noto   Sans  Mono ; color: red }",
       {{"Segoe UI", "Odd, Name", "Noto Sans Mono"}}},
      {"p{font-family:ui-monospace,Consolas,monospace !important}", {{"ui-monospace", "Consolas", "monospace"}}},
      {".a{font-family:inherit}.b{font-family:var(--mono)}.c{font-family:X\\,Y}.d{font-family:Inherit}", {}},
      // Other properties that end in the name, and lists with an empty or a broken entry.
      {"x{-x-font-family:A;font-family:A,,B;font-family:'A}", {}},
      {"x{font-family:A}y{font-family:B;font-size:1px}", {{"A"}, {"B"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(font_stacks_in_css(c.css), c.stacks) << c.css;
}

TEST(FontAliases, FamiliesPassedOverAreAliasedToWhatTheirStackDraws) {
  // The machine: two installed families, a generic one and a name the user's own settings
  // make acceptable.
  const std::map<std::string, std::string> taken = {
      {"Noto Sans", "Noto Sans"}, {"Hack", "Hack"}, {"sans-serif", "DejaVu Sans"},
      {"monospace", "DejaVu Sans Mono"}, {"Corporate", "Noto Sans"}};
  // Follows the rule the planner relies on: the name of the font drawn if the family is taken,
  // nothing if it is passed over.
  const FamilyLookup look_up = [&](const std::string& family) -> std::optional<std::string> {
    const auto found = taken.find(family);
    return found == taken.end() ? std::nullopt : std::optional(found->second);
  };
  struct Case {
    std::string what;
    std::vector<FontStack> stacks;
    std::vector<FontAlias> aliases;
  };
  // In the first case neither "-apple-system" nor "Segoe UI" is in the map, and "sans-serif" gives
  // "DejaVu Sans", so both get that font. In the last case "Consolas" would need "DejaVu Sans" for
  // one stack and "DejaVu Sans Mono" for the other. The names are compared without regard to case,
  // so it gets no alias, while "Oxygen" stands in one stack only and keeps its own.
  const Case cases[] = {
      {"none installed: each goes to the generic family's font",
       {{"-apple-system", "Segoe UI", "sans-serif"}},
       {{"-apple-system", "DejaVu Sans"}, {"Segoe UI", "DejaVu Sans"}}},
      {"an installed family wins as before, the ones after it are never asked for",
       {{"Segoe UI", "Noto Sans", "Roboto", "sans-serif"}},
       {{"Segoe UI", "Noto Sans"}}},
      {"the first family is installed", {{"Hack", "Consolas", "monospace"}}, {}},
      {"the user's own alias counts as taken", {{"Roboto", "Corporate", "sans-serif"}}, {{"Roboto", "Noto Sans"}}},
      {"nothing taken: the web view's last resort is not known here", {{"Segoe UI", "Roboto"}}, {}},
      {"a name the web view may map itself hides what comes before it",
       {{"Segoe UI", "system-ui", "Roboto", "sans-serif"}},
       {{"system-ui", "DejaVu Sans"}, {"Roboto", "DejaVu Sans"}}},
      {"one alias for a family in several stacks",
       {{"Segoe UI", "sans-serif"}, {"Segoe UI", "Roboto", "sans-serif"}},
       {{"Segoe UI", "DejaVu Sans"}, {"Roboto", "DejaVu Sans"}}},
      {"stacks that disagree leave the family alone",
       {{"Consolas", "sans-serif"}, {"consolas", "Oxygen", "monospace"}},
       {{"Oxygen", "DejaVu Sans Mono"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(aliases_for_passed_over_families(c.stacks, look_up), c.aliases) << c.what;
}

TEST(FontAliases, TheConfigurationReadsTheUsualOneThenPutsTheDrawnFamilyFirst) {
  // The include comes first, so the usual rules are still read. The edit then puts the drawn
  // family at the very front of the request, and the strong binding makes it count as if it had
  // been asked for by name.
  EXPECT_EQ(font_configuration_with_aliases("/etc/fonts/fonts.conf", {{"Segoe UI", "DejaVu Sans"}}),
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
            "<fontconfig>\n"
            "  <include>/etc/fonts/fonts.conf</include>\n"
            "  <match target=\"pattern\">\n"
            "    <test name=\"family\"><string>Segoe UI</string></test>\n"
            "    <edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>DejaVu Sans</string></edit>\n"
            "  </match>\n"
            "</fontconfig>\n");

  // Markup in a name or the path stays text; a name XML cannot hold is left out.
  const std::string escaped = font_configuration_with_aliases(
      "/home/a&b/<x>.conf", {{"A&B <\"Sans\"> 'x'", "C&D"}, {"Bad\x01", "E"}, {"F", "\xff"}});
  EXPECT_NE(escaped.find("<include>/home/a&amp;b/&lt;x&gt;.conf</include>"), std::string::npos) << escaped;
  EXPECT_NE(escaped.find("<string>A&amp;B &lt;&quot;Sans&quot;&gt; &apos;x&apos;</string>"), std::string::npos)
      << escaped;
  EXPECT_NE(escaped.find("<string>C&amp;D</string>"), std::string::npos) << escaped;
  // The control character makes the first name impossible in XML, so the whole alias goes, not
  // just the character.
  EXPECT_EQ(escaped.find("Bad"), std::string::npos) << escaped;
  // Here it is the target that is not valid UTF-8. The alias is dropped as a pair, since a rule
  // without a target would be of no use.
  EXPECT_EQ(escaped.find("<string>F</string>"), std::string::npos) << escaped;
}

}  // namespace
}  // namespace vantrel::shell
