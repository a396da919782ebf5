#include "commands/args.hpp"

namespace vantrel::commands {
using nlohmann::json;

namespace {

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: {
      std::string number = value.dump();
      if (number.find_first_of(".eE") == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown value";
  }
}

Args::Args(std::string command, std::string_view text) : command_(std::move(command)) {
  if (text.empty()) {
    object_ = json::object();
    return;
  }
  object_ = json::parse(text, nullptr, false);
  usable_ = object_.is_object();
}

std::string Args::invalid(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

Result<const json*> Args::find(std::string_view key) const {
  if (!usable_) {
    return fail(invalid(key, "command " + command_ + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  auto it = object_.find(key);
  if (it == object_.end()) {
    return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return &*it;
}

Result<std::string> Args::text(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(invalid(key, invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<bool> Args::flag(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_boolean()) return fail(invalid(key, invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto value = find(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_array()) return fail(invalid(key, invalid_type(**value, "a sequence")));
  std::vector<std::string> items;
  for (const auto& item : **value) {
    if (!item.is_string()) return fail(invalid(key, invalid_type(item, "a string")));
    items.push_back(item.get<std::string>());
  }
  return items;
}

Result<std::optional<std::uint64_t>> Args::optional_count(std::string_view key) const {
  if (usable_) {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return std::optional<std::uint64_t>();
  }
  auto value = find(key);
  if (!value) return fail(value.error());
  const json& number = **value;
  if (number.is_number_unsigned()) return std::optional<std::uint64_t>(number.get<std::uint64_t>());
  if (number.is_number_integer()) {
    return fail(invalid(key, "invalid value: " + describe_json_value(number) + ", expected u64"));
  }
  return fail(invalid(key, invalid_type(number, "u64")));
}

}  // namespace vantrel::commands
