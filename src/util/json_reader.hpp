#pragma once
// The one reader of JSON text that comes from outside the core: config.json, command
// arguments, the lines of vantrel-cmd and the answers of hosting providers.
//
// - Exactly one value; only blank, tab, line feed and carriage return may follow it.
// - Nesting deeper than kMaxJsonDepth arrays and objects is refused while reading, before a
//   deep tree exists: nothing that works on the tree recursively can run out of stack.
// - Every member of an object is kept in document order, a name given twice included, so a
//   reader can notice a field given twice instead of silently keeping one of them.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace vantrel {

using JsonValue = nlohmann::ordered_json;

inline constexpr std::size_t kMaxJsonDepth = 128;

// The value, or the reader's error text ("JSON nesting is deeper than 128 levels", or the
// parser's own description of the fault).
Result<JsonValue> read_json(std::string_view text);

// The first member named `key` of an object, or nullptr (also when `object` is no object).
const JsonValue* first_member(const JsonValue& object, std::string_view key);
// The last member named `key`: where a name given twice is no error, the later value counts.
const JsonValue* last_member(const JsonValue& object, std::string_view key);
// True when `key` names more than one member of `object`.
bool has_duplicate_key(const JsonValue& object, std::string_view key);

// How a reader's error names a value: "null", "boolean `true`", "integer `5`", "floating
// point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const JsonValue& value);

}  // namespace vantrel
