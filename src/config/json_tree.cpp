/*
 * Makes a JsonNode tree by two routes: parse_json_tree runs text through nlohmann's SAX parser
 * into TreeBuilder, and json_tree_of walks a value that is already parsed. Both sort integers by
 * sign in the same way, so readers of the tree need not know the route. In TreeBuilder each value
 * goes through place, which hangs it on the innermost open container or, with none open, makes it
 * the root.
 */
#include "config/json_tree.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::config {
namespace {

// Builds a JsonNode tree from nlohmann's SAX events. Open containers are kept as pointers
// into their parent: a parent's list is only appended to after its open child has closed.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return add(JsonNode{}); }
  bool boolean(bool value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::boolean;
    node.boolean = value;
    return add(std::move(node));
  }
  // The sign decides the kind, not the event: `-5` stays a negative integer, while `-0` arrives
  // here as 0 and becomes an unsigned one. The cast loses nothing, as the value is not below zero
  // there.
  bool number_integer(number_integer_t value) override {
    JsonNode node;
    if (value < 0) {
      node.kind = JsonNode::Kind::negative_integer;
      node.negative_integer = value;
    } else {
      node.kind = JsonNode::Kind::unsigned_integer;
      node.unsigned_integer = static_cast<std::uint64_t>(value);
    }
    return add(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::unsigned_integer;
    node.unsigned_integer = value;
    return add(std::move(node));
  }
  // The double is ignored in favour of the literal, so `1.50` keeps its last digit. An integer too
  // large for 64 bits, such as 18446744073709551616, also arrives here and becomes a floating
  // node.
  bool number_float(number_float_t, const string_t& literal) override {
    JsonNode node;
    node.kind = JsonNode::Kind::floating;
    node.text = literal;
    return add(std::move(node));
  }
  bool string(string_t& value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::string;
    node.text = std::move(value);
    return add(std::move(node));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    JsonNode node;
    node.kind = JsonNode::Kind::object;
    return open(std::move(node));
  }
  // One pending name is enough even for nested objects: in `{"a": {"b": 1}}` the name "a" is used
  // up when the inner object is placed, before "b" arrives.
  bool key(string_t& name) override {
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    JsonNode node;
    node.kind = JsonNode::Kind::array;
    return open(std::move(node));
  }
  bool end_array() override { return close(); }
  // Keeps the message for parse_json_tree; returning false ends the parse.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& exception) override {
    error = exception.what();
    return false;
  }

 private:
  // Returns where the node now lives, which open needs for its stack; add has no use for it.
  JsonNode* place(JsonNode node) {
    if (open_.empty()) {
      root = std::move(node);
      return &root;
    }
    JsonNode& parent = *open_.back();
    if (parent.kind == JsonNode::Kind::array) {
      parent.elements.push_back(std::move(node));
      return &parent.elements.back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(node));
    return &parent.members.back().second;
  }
  bool add(JsonNode node) {
    place(std::move(node));
    return true;
  }
  bool open(JsonNode node) {
    // place runs before the push, so the container is attached to its parent first and only then
    // becomes the parent of what follows.
    open_.push_back(place(std::move(node)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // From outermost to innermost. The first pointer aims at this builder's own root, so the builder
  // must stay where it is while containers are open.
  std::vector<JsonNode*> open_;
  std::string pending_key_;
};

template <class Json>
JsonNode tree_of(const Json& value) {
  JsonNode node;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      node.kind = JsonNode::Kind::boolean;
      node.boolean = value.template get<bool>();
      break;
    // A signed value built in code can be zero or more, unlike most that come from text; it
    // becomes an unsigned integer, so 5 looks the same by either route.
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.template get<std::int64_t>();
      if (number < 0) {
        node.kind = JsonNode::Kind::negative_integer;
        node.negative_integer = number;
      } else {
        node.kind = JsonNode::Kind::unsigned_integer;
        node.unsigned_integer = static_cast<std::uint64_t>(number);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      node.kind = JsonNode::Kind::unsigned_integer;
      node.unsigned_integer = value.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      node.kind = JsonNode::Kind::floating;
      // The literal is gone by now, so this is nlohmann's own spelling: what was written `1.50`
      // reads `1.5` here.
      node.text = value.dump();
      break;
    case nlohmann::json::value_t::string:
      node.kind = JsonNode::Kind::string;
      node.text = value.template get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      node.kind = JsonNode::Kind::array;
      for (const auto& element : value) node.elements.push_back(tree_of(element));
      break;
    case nlohmann::json::value_t::object:
      node.kind = JsonNode::Kind::object;
      // Order is that of the container: by name for json, by insertion for ordered_json.
      for (const auto& [name, member] : value.items()) {
        node.members.emplace_back(name, tree_of(member));
      }
      break;
    default:  // null, discarded, binary
      break;
  }
  return node;
}

}  // namespace

Result<JsonNode> parse_json_tree(std::string_view text) {
  TreeBuilder builder;
  // strict: only white space may follow the value.
  const bool parsed =
      nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  // The builder has no message when an event handler stopped the parse without a parse error,
  // hence the fallback.
  if (!parsed) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

JsonNode json_tree_of(const nlohmann::json& value) { return tree_of(value); }
JsonNode json_tree_of(const nlohmann::ordered_json& value) { return tree_of(value); }

std::string describe_json_node(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::null:
      return "null";
    case JsonNode::Kind::boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case JsonNode::Kind::negative_integer:
      return "integer `" + std::to_string(node.negative_integer) + "`";
    case JsonNode::Kind::unsigned_integer:
      return "integer `" + std::to_string(node.unsigned_integer) + "`";
    case JsonNode::Kind::floating:
      return "floating point `" + node.text + "`";
    case JsonNode::Kind::string:
      // Dumping the text as JSON adds the quotes and escapes line breaks and inner quotes, so the
      // description stays on one line.
      return "string " + nlohmann::json(node.text).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace);
    case JsonNode::Kind::array:
      return "sequence";
    case JsonNode::Kind::object:
      return "map";
  }
  return "value";
}

}  // namespace vantrel::config
