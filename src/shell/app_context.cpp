/*
 * Builds the application context from a JSON manifest, the assets and the window icon.
 * build_app_context checks the JSON syntax and the icon size, copies identity, window and icons,
 * and then resolves the capabilities against the plugins; the first failure ends it with an error
 * text. generate_app_context feeds it the embedded manifest and icon and turns an error into an
 * exception.
 */
#include "shell/app_context.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vantrel::shell {

Result<AppContext> build_app_context(std::string_view manifest_json,
                                     std::span<const EmbeddedAsset> assets,
                                     std::span<const unsigned char> window_icon_rgba) {
  // The false argument makes bad syntax yield a discarded value instead of an exception, which
  // would escape here outside the try.
  const auto manifest = nlohmann::json::parse(manifest_json, nullptr, false);
  if (manifest.is_discarded()) return fail("The manifest is not valid JSON");
  if (window_icon_rgba.size() != kWindowIconSize * kWindowIconSize * 4) {
    return fail("The window icon must be 32x32 RGBA");
  }
  AppContext context;
  try {
    const auto& identity = manifest.at("identity");
    context.identity = {identity.at("productName").get<std::string>(),
                        identity.at("version").get<std::string>(),
                        identity.at("identifier").get<std::string>()};
    const auto& windows = manifest.at("windows");
    if (!windows.is_array() || windows.size() != 1) {
      return fail("The manifest must define exactly one window");
    }
    const auto& window = windows.front();
    context.window.label = window.at("label").get<std::string>();
    context.window.url = window.at("url").get<std::string>();
    context.window.title = window.at("title").get<std::string>();
    context.window.width = window.at("width").get<int>();
    context.window.height = window.at("height").get<int>();
    // From here on value() supplies a default for a missing key only; a present value of an
    // unsuitable type, such as a text, still throws and fails the manifest.
    context.window.min_width = window.value("minWidth", 0);
    context.window.min_height = window.value("minHeight", 0);
    context.window.resizable = window.value("resizable", true);
    context.window.decorations = window.value("decorations", true);
    context.window.center = window.value("center", false);
    context.window.zoom_hotkeys = window.value("zoomHotkeysEnabled", false);
    for (const auto& icon : manifest.at("icons")) context.icons.push_back(icon.get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("The manifest is malformed: ") + e.what());
  }
  // This stands outside the try. value() throws on anything but an object, yet the at() calls
  // above have already turned such a manifest away. An absent section is passed on as null.
  auto catalogue = read_catalogue(manifest.value("plugins", nlohmann::json()));
  if (!catalogue) return fail(catalogue.error());
  auto grants = read_grants(manifest.value("capabilities", nlohmann::json()));
  if (!grants) return fail(grants.error());
  auto acl = resolve_grants(*catalogue, *grants);
  if (!acl) return fail(acl.error());
  // Moved only now, because resolve_grants still needed the catalogue.
  context.catalogue = std::move(*catalogue);
  context.acl = std::move(*acl);
  context.assets = assets;
  context.window_icon_rgba = window_icon_rgba;
  return context;
}

AppContext generate_app_context(std::span<const EmbeddedAsset> assets) {
  const auto text = embedded_manifest();
  auto context = build_app_context(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), assets,
      embedded_window_icon());
  if (!context) throw std::runtime_error(context.error());
  return std::move(*context);
}

}  // namespace vantrel::shell
