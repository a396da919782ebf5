#pragma once
// The font configuration the page's processes start with: the user's own, plus a strong alias
// from each family of the page's font stacks that the web view would pass over to the family
// its stack draws (see font_aliases.hpp). Drawn text stays the same; the web view just stops
// spending time on families this machine does not have.
#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/font_aliases.hpp"
#include "shell/fontconfig_lookup.hpp"

namespace vantrel::shell {

// The font stacks of the page's style sheets among `assets`.
std::vector<FontStack> page_font_stacks(std::span<const EmbeddedAsset> assets);

// Writes the configuration for `stacks`, looked up in `config` and reading `usual_file`, as
// page-fonts.conf in `folder` (made, private to the user, when missing; the file is replaced
// whole) and answers its path. Nothing when no family needs an alias or the file cannot be
// written.
std::optional<std::filesystem::path> write_page_font_configuration(FcConfig* config, const std::string& usual_file,
                                                                   const std::vector<FontStack>& stacks,
                                                                   const std::filesystem::path& folder);

// Works the page's configuration out on a thread of its own while the toolkit starts. The
// file is there at once, reading only the user's usual configuration, so that the page's
// processes can be told of it while the process still has a single thread; the work replaces
// it, and whether it did is known once finished.
class PageFontsWriter {
 public:
  // Nothing is planned when the environment names a font configuration of its own (that one
  // stays the user's), the font matcher has none, or the file cannot be written.
  PageFontsWriter(std::span<const EmbeddedAsset> assets, const std::filesystem::path& folder);
  ~PageFontsWriter();
  PageFontsWriter(const PageFontsWriter&) = delete;
  PageFontsWriter& operator=(const PageFontsWriter&) = delete;

  // The file the page's processes are to read, when one is planned.
  const std::optional<std::filesystem::path>& file() const { return file_; }

  void start();
  // Waits for the work: true when the file holds the page's configuration. The font
  // configuration loaded for the work becomes this process's own, so it is not loaded twice.
  bool finish();

 private:
  std::span<const EmbeddedAsset> assets_;
  std::filesystem::path folder_;
  std::string usual_file_;
  std::optional<std::filesystem::path> file_;
  std::thread worker_;
  FontConfig loaded_;
  bool written_ = false;
};

}  // namespace vantrel::shell
