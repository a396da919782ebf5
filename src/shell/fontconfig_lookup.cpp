/*
 * Asks fontconfig which family would be drawn for a requested one and whether the match counts as
 * that family or as a mere fallback. The request is completed by the configuration's rules before
 * matching, and the offered font is then judged by its names and their bindings. Failed fontconfig
 * calls also return nothing.
 */
#include "shell/fontconfig_lookup.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string_view>

namespace vantrel::shell {
namespace {

struct FontTextDeleter {
  void operator()(FcChar8* text) const { FcStrFree(text); }
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool is_generic_family(std::string_view family) {
  constexpr std::array<std::string_view, 6> kGeneric = {"sans", "sans-serif", "serif", "monospace", "fantasy", "cursive"};
  return std::ranges::any_of(kGeneric, [&](std::string_view generic) { return equal_ignoring_ascii_case(family, generic); });
}

std::string_view text_of(const FcChar8* text) { return reinterpret_cast<const char*>(text); }

}  // namespace

std::optional<std::string> family_drawn_for(FcConfig* config, const std::string& family) {
  FontPattern request(FcPatternCreate());
  if (!request) return std::nullopt;
  FcPatternAddBool(request.get(), FC_SCALABLE, FcTrue);
  FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(request.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(request.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  // Both substitutions must come before FcFontMatch, which expects a completed pattern: first the
  // configuration's rules, then defaults for what is still unset.
  if (!FcConfigSubstitute(config, request.get(), FcMatchPattern)) return std::nullopt;
  FcDefaultSubstitute(request.get());

  // Read after substitution, so a family that a rule put in front is the one compared below. The
  // text belongs to the request pattern.
  FcChar8* first_requested = nullptr;
  if (FcPatternGetString(request.get(), FC_FAMILY, 0, &first_requested) != FcResultMatch) return std::nullopt;

  FcResult result = FcResultNoMatch;
  const FontPattern offered(FcFontMatch(config, request.get(), &result));
  FcChar8* drawn = nullptr;
  if (!offered || FcPatternGetString(offered.get(), FC_FAMILY, 0, &drawn) != FcResultMatch) return std::nullopt;

  // Generic names accept whatever is offered, since no font need carry such a name.
  bool taken = is_generic_family(family);
  FcValue value;
  FcValueBinding binding;
  // A font can list several family names, and one fitting name is enough. If "A" is asked for and
  // only a weakly bound "B" is offered, nothing is taken.
  for (int i = 0; !taken && FcPatternGetWithBinding(offered.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch;
       ++i) {
    taken = value.type == FcTypeString &&
            (binding == FcValueBindingStrong || equal_ignoring_ascii_case(text_of(first_requested), text_of(value.u.s)));
  }
  if (!taken) return std::nullopt;
  // Copied because the text belongs to the offered pattern, which is freed on return. It is the
  // font's first family name, even when a later one matched.
  return std::string(text_of(drawn));
}

std::optional<std::string> default_font_configuration_file() {
  // Asked of a configuration of its own: asking the process's configuration would load it.
  const FontConfig blank(FcConfigCreate());
  if (!blank) return std::nullopt;
  // A null name asks for the default configuration file. The returned string is the caller's to
  // free, hence the deleter.
  const std::unique_ptr<FcChar8, FontTextDeleter> file(FcConfigGetFilename(blank.get(), nullptr));
  if (!file) return std::nullopt;
  return std::string(text_of(file.get()));
}

}  // namespace vantrel::shell
