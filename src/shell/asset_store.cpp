/*
 * Turns a request path into page bytes: serve settles the path, finds its table entry, unpacks the
 * stored brotli stream and names the MIME type from the same path. A missing path and a damaged
 * stream stay distinct, as an empty optional and an error inside a filled one. Nothing is cached,
 * so each served request unpacks its file again.
 */
#include "shell/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vantrel::shell {

Result<std::string> brotli_decompress(std::span<const unsigned char> packed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("Failed to decompress an embedded file: out of memory");
  std::string plain;
  std::array<uint8_t, 16384> chunk{};
  size_t available_in = packed.size();
  const uint8_t* next_in = packed.data();
  // Each pass hands out at most one 16384-byte chunk, so a 40000-byte file takes at least three.
  // The decoder advances next_in and available_in itself; they must carry over between passes,
  // while the output pair starts afresh.
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const auto status = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Runs before the status is looked at, because the final pass can deliver bytes along with
    // success.
    plain.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("Failed to decompress an embedded file: trailing data");
      return plain;
    }
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return fail("Failed to decompress an embedded file: truncated stream");
    }
    return fail(std::string("Failed to decompress an embedded file: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".ico", "image/x-icon"},               {".json", "application/json"},
      {".woff2", "font/woff2"},               {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},  {".map", "application/json"},
  };
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& kind : kinds) {
    // The name must be longer than the extension: "/a/app.js.map" gives application/json, while a
    // file called just ".js" falls through to the octet-stream default. The comparison is
    // case-sensitive.
    if (name.size() > kind.extension.size() && name.ends_with(kind.extension)) {
      return std::string(kind.type);
    }
  }
  return "application/octet-stream";
}

const EmbeddedAsset* AssetStore::find(std::string_view path) const {
  const auto it = std::find_if(assets_.begin(), assets_.end(),
                               [&](const EmbeddedAsset& asset) { return asset.path == path; });
  // The pointer refers into the table behind the span, so it is valid only as long as that table.
  return it == assets_.end() ? nullptr : &*it;
}

std::optional<Result<ServedAsset>> AssetStore::serve(std::string_view request_path) const {
  const std::string_view path = request_path.empty() || request_path == "/"
                                    ? std::string_view("/index.html")
                                    : request_path;
  const EmbeddedAsset* asset = find(path);
  if (!asset) return std::nullopt;
  auto plain = brotli_decompress(asset->brotli);
  if (!plain) return Result<ServedAsset>(fail(plain.error()));
  // The type comes from the settled path, so "/" is typed as HTML.
  return Result<ServedAsset>(ServedAsset{std::move(*plain), content_type_for(path)});
}

}  // namespace vantrel::shell
