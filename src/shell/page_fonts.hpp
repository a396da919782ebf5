#pragma once
// The font configuration the page's processes start with: the user's own, plus a strong alias
// from each family of the page's font stacks that the web view would pass over to the family
// its stack draws (see font_aliases.hpp). Drawn text stays the same; the web view just stops
// spending time on families this machine does not have.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/font_aliases.hpp"

namespace vantrel::shell {

// The font stacks of the page's style sheets among `assets`.
std::vector<FontStack> page_font_stacks(std::span<const EmbeddedAsset> assets);

// Writes the configuration for `stacks` as page-fonts.conf in `folder` (made, private to the
// user, when missing; the file is replaced whole) and answers its path. Nothing when no
// family needs an alias, when the font matcher has no configuration of its own to build on,
// or when the file cannot be written: the page's processes then read the usual configuration.
std::optional<std::filesystem::path> write_page_font_configuration(const std::vector<FontStack>& stacks,
                                                                   const std::filesystem::path& folder);

}  // namespace vantrel::shell
