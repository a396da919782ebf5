/*
 * Checks the permission rules from the catalogue of plugins to the table the router asks, and the
 * application context that carries them. The catalogue lists each plugin's commands and
 * permissions, resolve_grants() turns grants into a table of full command names, and allows()
 * looks up a name for a window and the kind of page it shows. Most tests read the context built
 * from the embedded manifest; the refusal tests use small catalogues and manifests of their own.
 * The exact counts are there so that a change in the catalogue or the grants does not go
 * unnoticed.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"
#include "shell/permissions.hpp"

namespace vantrel::shell {
namespace {

// Built on first use and then shared by the tests, which is fine as nobody can change it.
const AppContext& context() {
  static const AppContext built = generate_app_context(embedded_assets());
  return built;
}

const CallOrigin kMain{"main", true};

TEST(PermissionCatalogue, ThirteenPluginsWithTwoPermissionsPerCommand) {
  const auto& catalogue = context().catalogue;
  EXPECT_EQ(catalogue.size(), 13u);
  // The numbers add up to 170 commands. With an allow and a deny permission for each, that gives
  // the 340 checked below.
  const std::map<std::string, size_t> commands_per_plugin = {
      {"core", 0},         {"core:app", 14},  {"core:event", 4},    {"core:image", 5},
      {"core:menu", 22},   {"core:path", 8},  {"core:resources", 1}, {"core:tray", 11},
      {"core:webview", 18}, {"core:window", 76}, {"dialog", 5},      {"log", 1},
      {"shell", 5}};
  size_t permissions = 0;
  for (const auto& plugin : catalogue) {
    SCOPED_TRACE(plugin.plugin);
    ASSERT_TRUE(commands_per_plugin.contains(plugin.plugin));
    EXPECT_EQ(plugin.commands.size(), commands_per_plugin.at(plugin.plugin));
    EXPECT_EQ(plugin.permissions.size(), 2 * plugin.commands.size());
    permissions += plugin.permissions.size();
  }
  EXPECT_EQ(permissions, 340u);

  const auto app = std::find_if(catalogue.begin(), catalogue.end(),
                                [](const auto& p) { return p.plugin == "core:app"; });
  const auto hide = std::find_if(app->permissions.begin(), app->permissions.end(),
                                 [](const auto& p) { return p.name == "deny-app-hide"; });
  ASSERT_NE(hide, app->permissions.end());
  // The permission's name is written with hyphens, the command with an underscore, so the
  // catalogue has to keep the command's name beside it.
  EXPECT_EQ(hide->command, "app_hide");
  EXPECT_FALSE(hide->allow);
}

TEST(PermissionTable, GrantResolvesToNinetyFourNames) {
  const auto& acl = context().acl;
  EXPECT_EQ(acl.allowed.size(), 94u);
  EXPECT_TRUE(acl.denied.empty());

  std::map<std::string, size_t> per_plugin;
  for (const auto& [name, entries] : acl.allowed) {
    // Cuts out the plugin between "plugin:", which is 7 characters long, and the bar. For
    // "plugin:dialog|open" the bar is at 13, so 6 characters are taken: "dialog".
    per_plugin[name.substr(7, name.find('|') - 7)] += 1;
    // This command is granted twice, and equal entries are kept side by side instead of being
    // merged.
    const size_t expected_entries = name == "plugin:dialog|open" ? 2 : 1;
    EXPECT_EQ(entries.size(), expected_entries) << name;
    for (const auto& entry : entries) {
      EXPECT_EQ(entry, (AclEntry{true, {"main"}, {}})) << name;
    }
  }
  // The numbers add up to the 94 names above. The log plugin is in the catalogue but has no entry
  // here, as none of its commands is granted.
  const std::map<std::string, size_t> expected = {
      {"app", 7}, {"dialog", 5}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
      {"resources", 1}, {"shell", 1}, {"tray", 11}, {"webview", 4}, {"window", 26}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(PermissionTable, AllowedAndRefusedCommandsOfTheMainWindow) {
  // Names are compared exactly, so a trailing space, a capital letter or a leftover "core:" is
  // enough for a refusal. "get_repo_status" is refused too because the table holds platform
  // commands only; the router does not ask it about the program's own.
  const std::pair<const char*, bool> cases[] = {
      {"plugin:dialog|open", true},         {"plugin:dialog|confirm", true},
      {"plugin:dialog|save", true},         {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},      {"plugin:app|name", true},
      {"plugin:app|version", true},         {"plugin:app|identifier", true},
      {"plugin:app|shell_version", true},   {"plugin:window|title", true},
      {"plugin:window|inner_size", true},   {"plugin:window|internal_toggle_maximize", true},
      {"plugin:webview|internal_toggle_devtools", true}, {"plugin:shell|open", true},
      {"plugin:path|join", true},           {"plugin:menu|set_as_help_menu_for_nsapp", true},
      {"plugin:shell|execute", false},      {"plugin:shell|spawn", false},
      {"plugin:shell|kill", false},         {"plugin:shell|stdin_write", false},
      {"plugin:log|log", false},            {"plugin:window|close", false},
      {"plugin:window|set_title", false},   {"plugin:window|set_size", false},
      {"plugin:window|start_dragging", false}, {"plugin:app|app_hide", false},
      {"plugin:webview|create_webview_window", false}, {"plugin:core:window|title", false},
      {"plugin:window|title ", false},      {"plugin:Window|title", false},
      {"get_repo_status", false},           {"plugin:nothing|here", false},
  };
  for (const auto& [name, allowed] : cases) {
    EXPECT_EQ(context().acl.allows(name, kMain), allowed) << name;
  }
}

// The window's label and the local page must both fit. The main window is refused as soon as it
// shows a remote page, and an empty label does not stand for every window.
TEST(PermissionTable, OtherWindowsAndRemotePagesAreRefused) {
  for (const char* name : {"plugin:dialog|open", "plugin:event|listen", "plugin:app|name"}) {
    EXPECT_FALSE(context().acl.allows(name, {"settings", true})) << name;
    EXPECT_FALSE(context().acl.allows(name, {"", true})) << name;
    EXPECT_FALSE(context().acl.allows(name, {"main", false})) << name;
  }
}

TEST(PermissionTable, FullCommandNamesDropTheCorePrefix) {
  EXPECT_EQ(full_command_name("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(full_command_name("dialog", "open"), "plugin:dialog|open");
  // "core" alone has no colon after it, so there is no prefix to drop.
  EXPECT_EQ(full_command_name("core", "x"), "plugin:core|x");
}

TEST(PermissionTable, ResolvingRefusesUnknownNamesAndHonoursDenies) {
  // The default set of "loop" names itself. Resolving it has to end in an error and not run in
  // circles.
  const auto catalogue = read_catalogue(nlohmann::json::parse(R"([
    {"name": "dialog", "commands": ["open", "save"], "default": ["allow-open", "allow-save"]},
    {"name": "loop", "commands": [], "default": ["loop:default"]}
  ])"));
  ASSERT_TRUE(catalogue);
  const auto grant = [](std::vector<std::string> permissions) {
    return std::vector<Grant>{{"g", true, {"main"}, {}, std::move(permissions)}};
  };
  // One unknown permission or plugin fails the whole grant; it is not skipped, so a misspelt name
  // cannot pass unnoticed.
  EXPECT_FALSE(resolve_grants(*catalogue, grant({"dialog:allow-nothing"})));
  EXPECT_FALSE(resolve_grants(*catalogue, grant({"nothing:default"})));
  EXPECT_FALSE(resolve_grants(*catalogue, grant({"loop:default"})));

  // The default allows both commands and the second permission denies one of them. The deny wins
  // for "save" and leaves "open" alone.
  auto table = resolve_grants(*catalogue, grant({"dialog:default", "dialog:deny-save"}));
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->allows("plugin:dialog|open", kMain));
  EXPECT_FALSE(table->allows("plugin:dialog|save", kMain));
}

TEST(AppContext, IdentityAndWindowFromTheManifest) {
  const auto& built = context();
  EXPECT_EQ(built.identity.product_name, "Vantrel");
  EXPECT_EQ(built.identity.version, "0.1.0");
  EXPECT_EQ(built.identity.identifier, "com.quendrick.vantrel");
  const auto& window = built.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Vantrel");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(std::pair(window.width, window.height), std::pair(1000, 700));
  EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(600, 400));
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.decorations);
  EXPECT_FALSE(window.center);
  // 32 by 32 pixels with four bytes each, 4096 bytes in all.
  EXPECT_EQ(built.window_icon_rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(built.assets.size(), embedded_assets().size());
}

TEST(AppContext, MalformedManifestsAreRefused) {
  const auto icon = embedded_window_icon();
  // The third text is valid JSON with a full identity, and is refused for its empty lists.
  const char* manifests[] = {
      "not json",
      "{}",
      R"({"identity": {"productName": "V", "version": "1", "identifier": "x"}, "windows": [], "icons": []})",
  };
  for (const char* text : manifests) {
    EXPECT_FALSE(build_app_context(text, embedded_assets(), icon)) << text;
  }
  const auto manifest = embedded_manifest();
  const std::string_view good(reinterpret_cast<const char*>(manifest.data()), manifest.size());
  // Shows that the embedded manifest and the full icon are accepted, so the refusal in the next
  // check can only come from the icon cut to 100 bytes.
  EXPECT_TRUE(build_app_context(good, embedded_assets(), icon));
  EXPECT_FALSE(build_app_context(good, embedded_assets(), icon.first(100)));
}

}  // namespace
}  // namespace vantrel::shell
