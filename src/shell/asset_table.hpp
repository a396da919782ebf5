#pragma once
// The page files kept inside the program (generated at build time from the page build).
// Each file is one brotli stream, keyed by its path under the application's origin.
#include <cstddef>
#include <span>
#include <string_view>

namespace vantrel::shell {

struct EmbeddedAsset {
  std::string_view path;                  // "/index.html", "/assets/index-….js", …
  std::span<const unsigned char> brotli;  // the stored stream
  size_t plain_size;                      // bytes once decompressed
};

// Every embedded page file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// The manifest text (JSON) and the 32x32 RGBA window icon, both compiled in.
std::span<const unsigned char> embedded_manifest();
std::span<const unsigned char> embedded_window_icon();

}  // namespace vantrel::shell
