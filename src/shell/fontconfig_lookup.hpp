#pragma once
// The font matcher's side of the page's font families: what the web view makes of a family
// when it asks the matcher for it, and which configuration file the matcher reads.
#include <fontconfig/fontconfig.h>

#include <memory>
#include <optional>
#include <string>

namespace vantrel::shell {

struct FontPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FontPattern = std::unique_ptr<FcPattern, FontPatternDeleter>;

struct FontConfigDeleter {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using FontConfig = std::unique_ptr<FcConfig, FontConfigDeleter>;

// The family the web view draws for `family`, asked of `config` (nullptr: the configuration
// the matcher loads by default) for regular upright text, by the rule the web view applies to
// the matcher's answer: it takes the font offered when the name is one of the generic
// families, when the offered font's family is the first one the configuration puts in the
// request, or when the configuration bound the offered family strongly. Nothing when it
// passes over the family.
std::optional<std::string> family_drawn_for(FcConfig* config, const std::string& family);

// The file the matcher reads its configuration from when the environment names none of its
// own: the system's configuration, which takes in the user's. Nothing when there is none.
// The process's own configuration is not loaded for it.
std::optional<std::string> default_font_configuration_file();

}  // namespace vantrel::shell
