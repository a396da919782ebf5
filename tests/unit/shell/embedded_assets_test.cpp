/*
 * Checks the web page's files that are built into the program and the store that serves them. The
 * first two tests read the real table: each file must decompress, and the entry page may refer
 * only to files that are present. The others try the store's edge cases, partly with a table made
 * by hand. A result of serve() has two layers: the outer one is empty for an unknown path, the
 * inner one fails when the stored stream cannot be decompressed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "shell/asset_store.hpp"
#include "shell/asset_table.hpp"

namespace vantrel::shell {
namespace {

TEST(EmbeddedAssets, EveryFileDecompressesToItsRecordedSize) {
  const auto assets = embedded_assets();
  // Without this an empty table would pass, as the loop would check nothing.
  ASSERT_FALSE(assets.empty());
  for (const auto& asset : assets) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with("/"));
    auto plain = brotli_decompress(asset.brotli);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->size(), asset.plain_size);
  }
}

TEST(EmbeddedAssets, EntryPageNamesScriptAndStylesheetThatExist) {
  const AssetStore store(embedded_assets());
  auto page = store.serve("/index.html");
  ASSERT_TRUE(page && *page);
  const std::string& html = (*page)->bytes;
  EXPECT_EQ((*page)->content_type, "text/html; charset=utf-8");

  // The matches point into html, which in turn belongs to page, so page has to live until the last
  // use of script and sheet.
  std::smatch script, sheet;
  ASSERT_TRUE(std::regex_search(html, script,
                                std::regex(R"re(<script type="module"[^>]*src="(/assets/[^"]+\.js)")re")));
  ASSERT_TRUE(std::regex_search(html, sheet,
                                std::regex(R"re(<link rel="stylesheet"[^>]*href="(/assets/[^"]+\.css)")re")));
  for (const std::string& path : {script[1].str(), sheet[1].str()}) {
    auto served = store.serve(path);
    ASSERT_TRUE(served && *served) << path;
    EXPECT_FALSE((*served)->bytes.empty()) << path;
  }
  // Every local file the entry page refers to (its icon too) is in the table.
  const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
  // Capture 1 is the path with its leading slash, the same form as the table's keys, so it can be
  // looked up unchanged.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
       it != std::sregex_iterator(); ++it) {
    EXPECT_NE(store.find((*it)[1].str()), nullptr) << (*it)[1].str();
  }
  EXPECT_EQ((*store.serve(script[1].str()))->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ((*store.serve(sheet[1].str()))->content_type, "text/css; charset=utf-8");
}

TEST(AssetStore, RootServesEntryPageAndUnknownPathsAreAbsent) {
  const AssetStore store(embedded_assets());
  auto root = store.serve("/");
  auto index = store.serve("/index.html");
  ASSERT_TRUE(root && *root && index && *index);
  EXPECT_EQ((*root)->bytes, (*index)->bytes);
  // The icon sprite is served although the page never asks for it.
  for (const char* icon : {"/favicon.svg", "/icons.svg"}) {
    auto served = store.serve(icon);
    ASSERT_TRUE(served && *served) << icon;
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ((*served)->bytes.rfind("<svg", 0), 0u) << icon;
  }
  // Paths are compared exactly: a folder, another letter case, a missing slash or a parent step
  // does not lead to a file.
  for (const char* path : {"/missing.js", "/assets/", "/INDEX.HTML", "index.html", "/../index.html"}) {
    EXPECT_FALSE(store.serve(path).has_value()) << path;
  }
}

TEST(AssetStore, CorruptStreamIsAnErrorNotAnEmptyFile) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const EmbeddedAsset table[] = {{"/index.html", garbage, 10}};
  const AssetStore store(table);
  auto served = store.serve("/index.html");
  // The path is known, so the outer layer holds a result; only the inner one reports the broken
  // stream. A caller can thus tell a damaged file from a missing one.
  ASSERT_TRUE(served.has_value());
  EXPECT_FALSE(*served);

  // A stream cut short is refused too.
  const auto real = embedded_assets().front();
  auto cut = brotli_decompress(real.brotli.first(real.brotli.size() / 2));
  EXPECT_FALSE(cut);
}

TEST(AssetStore, ContentTypesByExtension) {
  // The last extension decides, so "/archive.js.gz" is not a script. A name that is nothing but an
  // extension, such as "/.js", counts as having none.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-a1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-a1.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "image/svg+xml"},
      {"/icons/32x32.png", "image/png"},
      {"/data.json", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/noextension", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
      {"/archive.js.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace vantrel::shell
