#pragma once
// A JSON value that keeps every member of an object in document order, duplicates included.
// nlohmann's own parser keeps only one member per name, which would hide a field given twice
// in config.json; the record readers work on this tree instead.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace vantrel::config {

struct JsonNode {
  enum class Kind {
    null,
    boolean,
    negative_integer,
    unsigned_integer,
    floating,
    string,
    array,
    object,
  };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t negative_integer = 0;  // only for values below zero
  std::uint64_t unsigned_integer = 0;
  std::string text;  // a string's value, or a floating-point number as written
  std::vector<JsonNode> elements;
  std::vector<std::pair<std::string, JsonNode>> members;
};

// Parses one JSON value; only blank, tab, line feed and carriage return may follow it.
Result<JsonNode> parse_json_tree(std::string_view text);

// The same tree for a value nlohmann has already parsed (a command argument).
JsonNode json_tree_of(const nlohmann::json& value);
JsonNode json_tree_of(const nlohmann::ordered_json& value);

// How a value is named in a reader's error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_node(const JsonNode& node);

}  // namespace vantrel::config
