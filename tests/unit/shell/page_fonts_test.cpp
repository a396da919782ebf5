/*
 * Checks the font aliases against the real fontconfig library, on a small machine configuration
 * written to a temporary folder. The tests first settle which families are taken, then show that
 * the aliases change the family asked for but not the font file drawn. The last two cover the file
 * itself: when it is written, with which rights, and how PageFontsWriter puts a plain version in
 * place before its thread replaces it. The writer is used in the order construct, start, finish.
 */
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/font_aliases.hpp"
#include "shell/fontconfig_lookup.hpp"
#include "shell/page_fonts.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::shell {
namespace {

const std::filesystem::path kFonts = "/usr/share/fonts/truetype/dejavu";

// Starts from an empty configuration, so the fonts and rules of the machine running the test stay
// out. Parsing only reads the rules; the fonts can be matched once FcConfigBuildFonts has scanned
// the folders.
FontConfig load_config(const std::filesystem::path& file) {
  FontConfig config(FcConfigCreate());
  EXPECT_TRUE(FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue)) << file;
  EXPECT_TRUE(FcConfigBuildFonts(config.get()));
  return config;
}

// A machine with the DejaVu families only, generic families set as a system sets them, and
// the user's own setting that makes "Corporate Serif" stand for DejaVu Serif.
std::filesystem::path write_machine_config(const test::TempDir& dir) {
  // The cache folder lies in the temporary folder too, so the scan leaves the user's own font
  // cache alone. The alias for "Corporate Serif" is bound strongly, unlike the generic ones.
  const std::filesystem::path file = dir / "machine.conf";
  test::write_file(file, "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                         "  <dir>" + kFonts.string() + "</dir>\n"
                         "  <cachedir>" + (dir / "cache").string() + "</cachedir>\n"
                         "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
                         "  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>\n"
                         "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>\n"
                         "  <alias binding=\"strong\"><family>Corporate Serif</family>"
                         "<prefer><family>DejaVu Serif</family></prefer></alias>\n"
                         "</fontconfig>\n");
  return file;
}

// The font file the web view draws a stack with: the first family it takes, matched at `weight`.
std::string file_drawn_for(FcConfig* config, const FontStack& stack, int weight) {
  for (const std::string& family : stack) {
    // Families that are not taken are skipped, as the web view would do, so the request below
    // names only the one that wins.
    if (!family_drawn_for(config, family)) continue;
    FontPattern request(FcPatternCreate());
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(request.get(), FC_WEIGHT, weight);
    // Both substitutions have to come before the match: the first applies the configuration's
    // rules, aliases included, and the second fills in the values still missing.
    FcConfigSubstitute(config, request.get(), FcMatchPattern);
    FcDefaultSubstitute(request.get());
    FcResult result;
    const FontPattern match(FcFontMatch(config, request.get(), &result));
    // The string belongs to the match, so it is copied into the result before the match is freed.
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch) {
      return reinterpret_cast<const char*>(file);
    }
    // The first family taken decides. If its match fails, no later family is tried.
    return "";
  }
  return "";
}

TEST(PageFonts, TheWebViewsRuleDecidesWhichFamiliesItTakes) {
  ASSERT_TRUE(std::filesystem::is_directory(kFonts)) << "the DejaVu fonts are missing: run scripts/deps";
  const test::TempDir dir;
  const FontConfig machine = load_config(write_machine_config(dir));
  struct Case {
    std::string family;
    std::optional<std::string> drawn;
  };
  // Letter case does not matter, and the answer is the font's own spelling. A generic name and the
  // user's alias are taken although no font has that name.
  const Case cases[] = {
      {"DejaVu Serif", "DejaVu Serif"}, {"dejavu serif", "DejaVu Serif"},
      {"Segoe UI", std::nullopt},       {"-apple-system", std::nullopt},
      {"sans-serif", "DejaVu Sans"},    {"monospace", "DejaVu Sans Mono"},
      {"Corporate Serif", "DejaVu Serif"},
  };
  for (const auto& c : cases) EXPECT_EQ(family_drawn_for(machine.get(), c.family), c.drawn) << c.family;
}

TEST(PageFonts, WithTheAliasesEveryStackDrawsTheSameFontsFromItsFirstFamily) {
  ASSERT_TRUE(std::filesystem::is_directory(kFonts)) << "the DejaVu fonts are missing: run scripts/deps";
  const test::TempDir dir;
  const std::filesystem::path machine_file = write_machine_config(dir);
  const FontConfig machine = load_config(machine_file);
  const std::vector<FontStack> stacks = {
      {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "sans-serif"},
      {"Roboto", "Corporate Serif", "Segoe UI Mono", "sans-serif"},
      {"ui-monospace", "Consolas", "monospace"},
      {"DejaVu Sans Mono", "Hack", "monospace"},
  };
  // The lookup asks the machine's configuration without aliases. With them, the families to be
  // aliased would already look taken.
  const std::vector<FontAlias> aliases = aliases_for_passed_over_families(
      stacks, [&](const std::string& family) { return family_drawn_for(machine.get(), family); });
  // In the second stack "Roboto" is passed over and "Corporate Serif" is taken as DejaVu Serif, so
  // "Roboto" gets that font, and "Segoe UI Mono" behind it gets nothing. The fourth stack starts
  // with an installed family and adds no alias.
  EXPECT_EQ(aliases, (std::vector<FontAlias>{{"-apple-system", "DejaVu Sans"},
                                             {"BlinkMacSystemFont", "DejaVu Sans"},
                                             {"Segoe UI", "DejaVu Sans"},
                                             {"Roboto", "DejaVu Serif"},
                                             {"ui-monospace", "DejaVu Sans Mono"},
                                             {"Consolas", "DejaVu Sans Mono"}}));

  const std::filesystem::path with_aliases_file = dir / "with-aliases.conf";
  test::write_file(with_aliases_file, font_configuration_with_aliases(machine_file.string(), aliases));
  // The new file includes the machine's file by its path, so this loads both sets of rules.
  const FontConfig with_aliases = load_config(with_aliases_file);
  for (const FontStack& stack : stacks) {
    // The first family is taken now, and every weight is drawn from the same file as before.
    EXPECT_TRUE(family_drawn_for(with_aliases.get(), stack.front())) << stack.front();
    // An alias changes only the family, so the weight in the request must still pick the regular,
    // bold or light file.
    for (const int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_BOLD, FC_WEIGHT_LIGHT}) {
      const std::string before = file_drawn_for(machine.get(), stack, weight);
      // Without this, two failed matches would both give an empty name and pass as equal.
      EXPECT_FALSE(before.empty()) << stack.front();
      EXPECT_EQ(file_drawn_for(with_aliases.get(), stack, weight), before) << stack.front() << " at " << weight;
    }
  }
  // The user's own setting still holds, and a family that is installed is not redirected.
  EXPECT_EQ(family_drawn_for(with_aliases.get(), "Corporate Serif"), "DejaVu Serif");
  EXPECT_EQ(family_drawn_for(with_aliases.get(), "DejaVu Serif"), "DejaVu Serif");
}

TEST(PageFonts, TheFileIsWrittenPrivatelyOnlyWhenAFamilyNeedsAnAlias) {
  ASSERT_TRUE(std::filesystem::is_directory(kFonts)) << "the DejaVu fonts are missing: run scripts/deps";
  const test::TempDir dir;
  const std::filesystem::path machine_file = write_machine_config(dir);
  const FontConfig machine = load_config(machine_file);
  const std::filesystem::path folder = dir / "run" / "vantrel";
  const std::vector<FontStack> stacks = {{"Segoe UI", "sans-serif"}};
  // Keeps the configuration and its file fixed, so the calls below differ only in stacks and
  // folder.
  const auto write = [&](const std::vector<FontStack>& which, const std::filesystem::path& where) {
    return write_page_font_configuration(machine.get(), machine_file.string(), which, where);
  };

  // Both stacks start with a family that is taken, so there is nothing to alias and no file is
  // named.
  EXPECT_EQ(write({{"DejaVu Sans", "sans-serif"}, {"monospace"}}, folder), std::nullopt);
  // Neither "run" nor "vantrel" was made by the test; the folders are created on the way.
  const auto file = write(stacks, folder);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, folder / "page-fonts.conf");
  const std::string text = test::read_file(*file);
  EXPECT_EQ(text, font_configuration_with_aliases(machine_file.string(), {{"Segoe UI", "DejaVu Sans"}}));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask leaves only the permission bits: the owner may do everything, others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Written again whole, with nothing left beside it.
  test::write_file(*file, "old");
  EXPECT_EQ(write(stacks, folder), file);
  EXPECT_EQ(test::read_file(*file), text);
  // One entry means that the file was replaced and no temporary file stayed behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A folder that is a link to elsewhere is not written into.
  const std::filesystem::path linked = dir / "linked";
  // The link leads to a folder that was just written to, so it is the link itself that is refused.
  std::filesystem::create_directory_symlink(folder, linked);
  EXPECT_EQ(write(stacks, linked), std::nullopt);
}

TEST(PageFonts, TheWriterServesTheUsualConfigurationAtOnceAndReplacesItOnItsThread) {
  const test::TempDir dir;
  const std::filesystem::path folder = dir / "run";
  // Read before the blocks below change the variable that names the configuration. The test needs
  // a machine that has a usual configuration file.
  const std::string includes_usual = "<include>" + *default_font_configuration_file() + "</include>";
  {
    // The page's style sheets name families no machine of this kind has. Before the work,
    // the file reads the usual configuration alone, so the page's processes may be told of
    // it whatever the work's outcome.
    const test::ScopedEnv unset("FONTCONFIG_FILE", std::nullopt);
    PageFontsWriter writer(embedded_assets(), folder);
    ASSERT_EQ(writer.file(), folder / "page-fonts.conf");
    const std::string before = test::read_file(*writer.file());
    EXPECT_NE(before.find(includes_usual), std::string::npos) << before;
    EXPECT_EQ(before.find("<match"), std::string::npos) << before;
    writer.start();
    // Waits for the work to end, so the file can be read without racing the thread.
    EXPECT_TRUE(writer.finish());
    const std::string after = test::read_file(*writer.file());
    EXPECT_NE(after.find(includes_usual), std::string::npos);
    // Only a difference is checked, because the aliases depend on the fonts of the machine running
    // the test.
    EXPECT_NE(after, before);
  }
  {
    // A folder that cannot be written: no file is named for the page's processes.
    const test::ScopedEnv unset("FONTCONFIG_FILE", std::nullopt);
    const std::filesystem::path linked = dir / "linked";
    std::filesystem::create_directory_symlink(folder, linked);
    PageFontsWriter writer(embedded_assets(), linked);
    EXPECT_EQ(writer.file(), std::nullopt);
  }
  {
    // A configuration the user names stays theirs: nothing is planned or written.
    const test::ScopedEnv users("FONTCONFIG_FILE", (dir / "mine.conf").string());
    // Removes what the first block wrote, so that the last check can tell whether this writer
    // created the folder.
    std::filesystem::remove_all(folder);
    PageFontsWriter writer(embedded_assets(), folder);
    EXPECT_EQ(writer.file(), std::nullopt);
    // start() and finish() may be called even when there is no file; finish() then reports that
    // nothing was replaced.
    writer.start();
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

}  // namespace
}  // namespace vantrel::shell
