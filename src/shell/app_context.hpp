#pragma once
// The application context: identity, the one window, icons, the page files and the
// permission table, built once at start-up from the manifest compiled into the program.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/permissions.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

struct AppIdentity {
  std::string product_name;  // "Vantrel"
  std::string version;       // "0.1.0"
  std::string identifier;    // "com.quendrick.vantrel"
};

struct WindowSettings {
  std::string label;  // "main"
  std::string url;    // "index.html", against the application's origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool center = false;
  bool zoom_hotkeys = false;
};

struct AppContext {
  AppIdentity identity;
  WindowSettings window;
  std::vector<std::string> icons;                     // packaging icon files, in order
  std::span<const unsigned char> window_icon_rgba;    // 32x32, 4 bytes a pixel
  std::span<const EmbeddedAsset> assets;
  std::vector<PluginPermissions> catalogue;
  AclTable acl;
};

inline constexpr int kWindowIconSize = 32;

// Builds the context from a manifest text; fails on a malformed manifest.
Result<AppContext> build_app_context(std::string_view manifest_json,
                                     std::span<const EmbeddedAsset> assets,
                                     std::span<const unsigned char> window_icon_rgba);

// The context from the manifest compiled into the program. It cannot fail once the build's
// own tests pass; a failure throws, which start-up turns into its exit status.
AppContext generate_app_context(std::span<const EmbeddedAsset> assets);

}  // namespace vantrel::shell
