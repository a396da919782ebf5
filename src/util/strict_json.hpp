#pragma once
// A JSON reader for answers and files that must be read strictly: one value, white space
// after it at most, and duplicate keys noticed instead of silently collapsed.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The parsed document. Objects keep their last value for a key given twice; the key names
// given twice in an object are listed under kDuplicateKeysMember in that object (a member a
// reader never asks for by accident).
inline constexpr std::string_view kDuplicateKeysMember = "\x01duplicate-keys";

// Parses `text`; nullopt when it is not exactly one JSON value (trailing white space allowed),
// with `error` (when given) set to the parser's description.
std::optional<nlohmann::json> parse_strict_json(std::string_view text, std::string* error = nullptr);

// True when `key` was given more than once in `object`.
bool has_duplicate_key(const nlohmann::json& object, std::string_view key);

// Every member of `object` but the duplicate marker.
bool is_duplicate_marker(std::string_view key);

}  // namespace vantrel
