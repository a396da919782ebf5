#pragma once
// The application's origin, vantrel://app/, served from the embedded page files.
#include <webkit2/webkit2.h>

#include "shell/asset_store.hpp"

namespace vantrel::shell::gtk {

inline constexpr const char* kAppScheme = "vantrel";
inline constexpr const char* kAppOrigin = "vantrel://app/";

// Registers the scheme on `context` as secure and CORS-enabled. `store` must outlive it.
void register_asset_scheme(WebKitWebContext* context, const AssetStore& store);

// True for an address of the application's own origin.
bool is_app_address(const char* uri);

}  // namespace vantrel::shell::gtk
