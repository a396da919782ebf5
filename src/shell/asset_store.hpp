#pragma once
// Serving the embedded page files: look a request path up, decompress it, name its type.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// Decompresses one brotli stream whole. Fails on a corrupt or truncated stream.
Result<std::string> brotli_decompress(std::span<const unsigned char> packed);

// The MIME type for a path, from its extension ("text/html; charset=utf-8", …).
std::string content_type_for(std::string_view path);

class AssetStore {
 public:
  explicit AssetStore(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The file at `request_path` ("/" stands for "/index.html"), decompressed. Empty when the
  // table holds no such path; an error when the stored stream is corrupt.
  std::optional<Result<ServedAsset>> serve(std::string_view request_path) const;

  const EmbeddedAsset* find(std::string_view path) const;

 private:
  std::span<const EmbeddedAsset> assets_;
};

}  // namespace vantrel::shell
