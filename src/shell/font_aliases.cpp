/*
 * Works out which font families can be aliased and writes the font configuration that does it.
 * font_stacks_in_css reads the family lists from a style sheet, aliases_for_passed_over_families
 * asks the given lookup about each family until one is drawn, and font_configuration_with_aliases
 * puts the resulting pairs into XML. The CSS reading is a plain text scan, not a full parser: a
 * declaration it can't read as a simple list of names is dropped whole.
 */
#include "shell/font_aliases.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "util/text.hpp"

namespace vantrel::shell {
namespace {

constexpr std::string_view kProperty = "font-family";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The end of a declaration's value: the first ';' or '}' outside quotes.
std::size_t value_end(std::string_view css, std::size_t from) {
  // Holds the quote character that is open, or 0. Only the same character closes it, so an
  // apostrophe inside double quotes, or a ';' inside either kind, does not end the value.
  char quote = 0;
  for (std::size_t i = from; i < css.size(); ++i) {
    const char c = css[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';' || c == '}') {
      return i;
    }
  }
  return css.size();
}

// One family of a list: a quoted name as it stands, an unquoted one with its spaces made one.
std::optional<std::string> family_name(std::string_view item) {
  item = trim(item);
  if (item.empty()) return std::nullopt;
  if (item.front() == '"' || item.front() == '\'') {
    if (item.size() < 2 || item.back() != item.front()) return std::nullopt;
    const std::string_view inner = item.substr(1, item.size() - 2);
    // The same quote inside means the item is not one string: "A" "B" begins and ends with a quote
    // but is refused here.
    if (inner.empty() || inner.find(item.front()) != std::string_view::npos) return std::nullopt;
    return std::string(inner);
  }
  std::string name;
  bool space = false;
  for (const char c : item) {
    if (c == '"' || c == '\'') return std::nullopt;
    if (is_space(c)) {
      space = true;
      continue;
    }
    // A space is written only once another character follows, so a run of them becomes one and
    // none is left at the end.
    if (space) name += ' ';
    space = false;
    name += c;
  }
  return name;
}

std::optional<FontStack> family_list(std::string_view value) {
  value = trim(value);
  // The 10 is the length of "!important". Other spellings, such as one in capitals, keep their '!'
  // and are refused just below.
  if (value.ends_with("!important")) value = trim(value.substr(0, value.size() - 10));
  // Escapes, functions and comments are beyond a plain list of names.
  if (value.find_first_of("\\(/!") != std::string_view::npos) return std::nullopt;
  static const std::vector<std::string> kWideKeywords = {"inherit", "initial", "unset", "revert",
                                                         "revert-layer"};
  // Compares the whole value, so these words are refused only when they stand alone, not as one
  // item of a longer list.
  if (std::ranges::find(kWideKeywords, lowercase(value)) != kWideKeywords.end()) return std::nullopt;

  FontStack stack;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    // A comma is imagined one place past the end, so the last family is closed by the same branch
    // as the others. For "A, B" the items end at index 1 and at index 4. A trailing comma leaves
    // an empty last item, which rejects the list.
    const char c = i < value.size() ? value[i] : ',';
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      auto name = family_name(value.substr(start, i - start));
      if (!name) return std::nullopt;
      stack.push_back(std::move(*name));
      start = i + 1;
    }
  }
  // With a quote still open, the imagined comma was skipped as quoted text and the last item never
  // stored, so the list is incomplete.
  if (quote != 0 || stack.empty()) return std::nullopt;
  return stack;
}

// Names the web view may resolve by itself instead of asking the font matcher for them.
bool may_be_mapped_by_web_view(const std::string& family) {
  const std::string lower = lowercase(family);
  static const std::vector<std::string> kMapped = {"system-ui",   "-apple-system", "ui-serif",
                                                   "ui-sans-serif", "ui-monospace", "ui-rounded",
                                                   "math",        "emoji",         "fangsong"};
  return lower.starts_with("-webkit-") || std::ranges::find(kMapped, lower) != kMapped.end();
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

// UTF-8 without the control characters XML 1.0 has no way to write.
bool writable_in_xml(std::string_view text) {
  // Bytes are compared as unsigned, so those of multi-byte characters, 0x80 and up, are not
  // mistaken for control characters.
  return is_valid_utf8(text) && std::ranges::none_of(text, [](unsigned char c) { return c < 0x20 && c != '\t'; });
}

}  // namespace

std::vector<FontStack> font_stacks_in_css(std::string_view css) {
  std::vector<FontStack> stacks;
  for (std::size_t at = css.find(kProperty); at != std::string_view::npos; at = css.find(kProperty, at + 1)) {
    // The character before must be able to precede a property name, which keeps out custom
    // properties such as --font-family. The colon test below keeps out longer names such as
    // font-family-x.
    const bool starts_declaration = at == 0 || css[at - 1] == '{' || css[at - 1] == ';' || is_space(css[at - 1]);
    std::size_t colon = at + kProperty.size();
    while (colon < css.size() && is_space(css[colon])) ++colon;
    if (!starts_declaration || colon >= css.size() || css[colon] != ':') continue;
    // For a{font-family: "A B", serif} the value ends at the '}', and the stack is A B, serif.
    const std::size_t end = value_end(css, colon + 1);
    if (auto stack = family_list(css.substr(colon + 1, end - colon - 1))) stacks.push_back(std::move(*stack));
  }
  return stacks;
}

std::vector<FontAlias> aliases_for_passed_over_families(const std::vector<FontStack>& stacks,
                                                        const FamilyLookup& look_up) {
  std::vector<FontAlias> found;
  for (const FontStack& stack : stacks) {
    std::vector<std::string> passed_over;
    for (const std::string& family : stack) {
      // Had the web view taken such a name, the families before it would never be asked for
      // and the stack's font would be the one the web view chose: nothing is known of those.
      if (may_be_mapped_by_web_view(family)) passed_over.clear();
      const std::optional<std::string> drawn = look_up(family);
      if (!drawn) {
        passed_over.push_back(family);
        continue;
      }
      // Once a family is drawn, all those waiting get its drawn name and the rest of the stack is
      // not asked about. With A and B passed over and C drawn as C, the stack A, B, C, D gives A
      // to C and B to C. A stack that ends with none drawn adds nothing.
      for (std::string& skipped : passed_over) found.push_back({std::move(skipped), *drawn});
      break;
    }
  }

  // One alias per family, in first-seen order; a family that stacks would alias differently
  // keeps its lookup as it is.
  std::map<std::string, std::optional<std::string>> drawn_by_family;  // nothing: they differ
  for (const FontAlias& alias : found) {
    const auto [entry, added] = drawn_by_family.try_emplace(lowercase(alias.family), alias.drawn);
    // Once emptied, the entry stays empty, since no drawn name equals an empty optional. A drawn
    // as C in one stack and as D in another is thus dropped, whatever a third stack says.
    if (!added && entry->second != alias.drawn) entry->second.reset();
  }
  std::vector<FontAlias> aliases;
  for (FontAlias& alias : found) {
    auto entry = drawn_by_family.find(lowercase(alias.family));
    if (entry == drawn_by_family.end() || !entry->second) continue;
    // Removing the entry makes later repeats of the family fail the test above, so the first
    // spelling seen is the one kept.
    drawn_by_family.erase(entry);
    aliases.push_back(std::move(alias));
  }
  return aliases;
}

std::string font_configuration_with_aliases(const std::string& included_file,
                                            const std::vector<FontAlias>& aliases) {
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<fontconfig>\n"
      "  <include>";
  append_escaped(out, included_file);
  out += "</include>\n";
  for (const FontAlias& alias : aliases) {
    // Escaping can't help with such characters, and one of them would make the whole document
    // malformed, so just this alias is left out.
    if (!writable_in_xml(alias.family) || !writable_in_xml(alias.drawn)) continue;
    out += "  <match target=\"pattern\">\n    <test name=\"family\"><string>";
    append_escaped(out, alias.family);
    out += "</string></test>\n    <edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>";
    append_escaped(out, alias.drawn);
    out += "</string></edit>\n  </match>\n";
  }
  out += "</fontconfig>\n";
  return out;
}

}  // namespace vantrel::shell
