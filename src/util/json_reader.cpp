/*
 * Parses JSON text into an ordered tree and looks up members in objects that may repeat a name.
 * read_json drives nlohmann's event parser, which calls TreeBuilder for the values, keys and
 * brackets it meets; a callback that returns false ends the parse. The lookups scan the members in
 * document order, so for {"a":1,"a":2} first_member finds 1, last_member finds 2 and
 * has_duplicate_key is true.
 */
#include "util/json_reader.hpp"

#include <vector>

namespace vantrel {
namespace {

// Builds the tree from the parser's events, keeping every member of an object. An open
// container is kept as a pointer into its parent: a parent is only appended to after its
// open child has closed, so the pointer stays valid.
class TreeBuilder final : public nlohmann::json_sax<JsonValue> {
 public:
  JsonValue root;
  std::string error;

  bool null() override { return add(JsonValue(nullptr)); }
  bool boolean(bool value) override { return add(JsonValue(value)); }
  bool number_integer(number_integer_t value) override { return add(JsonValue(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(JsonValue(value)); }
  bool number_float(number_float_t value, const string_t&) override {
    return add(JsonValue(value));
  }
  bool string(string_t& value) override { return add(JsonValue(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::object()); }
  // Held until the value arrives. One field is enough for nested objects: a container takes its
  // name as it is opened, before the first key inside it is read.
  bool key(string_t& name) override {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& exception) override {
    error = exception.what();
    return false;
  }

 private:
  // Puts the value at the root or into the innermost open container, and returns its address in
  // the tree so that open can make it the next parent.
  JsonValue* place(JsonValue value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    JsonValue& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<JsonValue::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    // The object's own emplace would keep only the first of two equal names.
    auto& members = parent.get_ref<JsonValue::object_t&>();
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }
  bool add(JsonValue value) {
    place(std::move(value));
    return true;
  }
  bool open(JsonValue container) {
    // open_ counts the containers around the new one, so the 128th level is accepted and the 129th
    // refused. Testing before place keeps the refused container out of the tree.
    if (open_.size() >= kMaxJsonDepth) {
      error = "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // Innermost container last; empty while the value at hand is the root.
  std::vector<JsonValue*> open_;
  std::string pending_key_;
};

}  // namespace

Result<JsonValue> read_json(std::string_view text) {
  TreeBuilder builder;
  // strict makes anything but blank space after the value an error, so `1 2` is refused.
  const bool parsed =
      JsonValue::sax_parse(text, &builder, JsonValue::input_format_t::json, /*strict=*/true);
  if (!parsed) return fail(builder.error.empty() ? "invalid JSON" : std::move(builder.error));
  return std::move(builder.root);
}

// The result points into `object`, so it holds only while that object lives and its members stay
// unchanged.
const JsonValue* first_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& member : object.get_ref<const JsonValue::object_t&>()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

const JsonValue* last_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const JsonValue* found = nullptr;
  for (const auto& member : object.get_ref<const JsonValue::object_t&>()) {
    if (member.first == key) found = &member.second;
  }
  return found;
}

bool has_duplicate_key(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return false;
  std::size_t count = 0;
  for (const auto& member : object.get_ref<const JsonValue::object_t&>()) {
    if (member.first == key && ++count > 1) return true;
  }
  return false;
}

std::string describe_json_value(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case JsonValue::value_t::number_float: {
      std::string number = value.dump();
      // Keeps a float from reading like an integer when its dump has neither a point nor an
      // exponent.
      if (number.find_first_of(".eE") == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case JsonValue::value_t::string:
      // With its default handler dump throws on invalid UTF-8; replace lets the error text be
      // built anyway.
      return "string " + value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    case JsonValue::value_t::array:
      return "sequence";
    case JsonValue::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

}  // namespace vantrel
